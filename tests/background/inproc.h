#pragma once
// An App in this process against the stand-in server, with a game folder, a
// data folder of its own and a window that keeps what the page would get.
#include <cstdlib>

#include "background/commands.h"
#include "tests/background/rig.h"
#include "tests/standin/standin_process.h"

namespace vd::test {

struct InProc {
  DataDir dd;
  Game g;
  Standin s{[] {
    StandinOptions o;
    o.seedJson = R"({"accounts": [{"user": "Aldric", "password": "pw"}]})";
    return o;
  }()};
  std::unique_ptr<Config> cfg = [this] {
    for (const auto& [name, value] : s.clientEnv()) setEnv(name, value);
    auto c = Config::loadCfg();
    c->setServer(s.origin());
    c->setKey(s.keyFor("Aldric"));
    c->setWoW(g.wow);
    return c;
  }();
  RecordingUi ui;
  App app{*cfg};
  InProc() {
    app.setWindow(&ui);
    registerBackgroundCommands(app);
  }
  ~InProc() {
    for (const auto& [name, value] : s.clientEnv()) unsetEnv(name);
  }
  Json call(const std::string& method, Args args = {}) { return app.call(method, args); }
  std::string log() const { return slurp(dd.file("uploader.log")); }
  void failUploads(int status, int count = 1, int after = 0) {
    s.fault({{"path", "/api/upload"}, {"method", "POST"}, {"kind", "status"}, {"status", status}, {"count", count},
             {"after", after}});
  }
};

}  // namespace vd::test
