// The program's start sequence (app/run_program.h) with a window that has no
// display: each script for the page is a line on standard output, the page's
// calls are lines on standard input. Besides the scripts it writes "page N"
// when the page (N bytes) is set and "run hidden=B" when the message loop
// starts; at the end of the input it waits for the answers to the calls it
// passed on (at most 60 s), and the window closes.
// VD_PROBE_NO_VIEW=1: the web view cannot be made; the missing engine is
// then told by appending "engine missing hu=B" to VD_PROBE_NOTE (a file).
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "app/run_program.h"
#include "bridge/call.h"
#include "platform/headless/headless_tray.h"
#include "platform/headless/headless_ui.h"

namespace {

class ProbeWindow final : public vd::StartWindow {
 public:
  ProbeWindow() : ui_([this](const std::string& js) { write(js); }) {}
  vd::Ui& ui() override { return ui_; }
  vd::TrayPort& trayPort() override { return port_; }
  void bind(std::function<void(std::int64_t, std::string, std::vector<std::string>)> onCall) override {
    onCall_ = std::move(onCall);
  }
  void setHtml(const std::string& html) override { write("page " + std::to_string(html.size())); }
  void run(bool startHidden) override {
    write(std::string("run hidden=") + (startHidden ? "true" : "false"));
    std::size_t calls = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
      auto call = vd::parseCall(line);
      if (!call || !onCall_) continue;
      ++calls;
      ui_.dispatch([this, c = std::move(*call)]() mutable { onCall_(c.id, std::move(c.method), std::move(c.args)); });
    }
    std::unique_lock lock(mu_);
    answered_.wait_for(lock, std::chrono::seconds(60), [&] { return answers_ >= calls; });
  }

 private:
  void write(const std::string& line) {
    std::lock_guard lock(mu_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (line.rfind("window.__res(", 0) == 0) ++answers_;
    answered_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable answered_;
  std::size_t answers_ = 0;
  std::function<void(std::int64_t, std::string, std::vector<std::string>)> onCall_;
  vd::HeadlessTrayPort port_;
  vd::HeadlessUi ui_;  // its thread stops first
};

class ProbePlatform final : public vd::StartPlatform {
 public:
  bool openDisplay() override { return true; }
  vd::Screen screen() override { return {144, 1920, 1017}; }
  std::unique_ptr<vd::StartWindow> createWindow(const vd::WindowPlan& plan, vd::Tray&) override {
    std::printf("window %s %dx%d min %dx%d\n", plan.title.c_str(), plan.size.width, plan.size.height,
                plan.minSize.width, plan.minSize.height);
    if (const char* no = std::getenv("VD_PROBE_NO_VIEW"); no && std::string(no) == "1") return nullptr;
    return std::make_unique<ProbeWindow>();
  }
  void engineMissing(bool hu) override {
    const char* note = std::getenv("VD_PROBE_NOTE");
    if (note) std::ofstream(note, std::ios::app | std::ios::binary) << "engine missing hu=" << (hu ? "true" : "false") << "\n";
  }
};

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The same lines as on every other system: no carriage returns.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  ProbePlatform platform;
  return vd::runProgram(std::vector<std::string>(argv + 1, argv + argc), platform);
}
