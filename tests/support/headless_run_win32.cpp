// Running a program of the build on Windows: CreateProcessW with pipes for the
// three standard streams, read and written by threads of their own so that a
// large input cannot block while the program waits for its output to be read.
#include <windows.h>

#include <chrono>
#include <cwctype>
#include <thread>

#include "platform/windows/wide.h"
#include "tests/support/headless_run.h"

namespace vd::test {

namespace {

// A failed conversion yields an empty string instead of an error.
std::wstring w(const std::string& s) { return win::wide(s).value_or(std::wstring()); }

std::wstring upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

// Our environment with env added, as the block CreateProcessW takes: sorted,
// names compared without case as Windows does.
std::wstring envBlock(const std::map<std::string, std::string>& env) {
  std::map<std::wstring, std::wstring> all;  // upper-cased name -> "name=value"
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
      std::wstring kv = e;
      // The search for '=' starts at 1 because Windows keeps hidden entries whose names begin with
      // '='.
      auto eq = kv.find(L'=', 1);
      if (eq != std::wstring::npos) all[upper(kv.substr(0, eq))] = kv;
    }
    FreeEnvironmentStringsW(block);
  }
  // Keys are upper-cased, so an entry in env replaces an inherited one of any case, for example
  // "path" over "Path", while keeping the caller's spelling.
  for (const auto& [k, v] : env) all[upper(w(k))] = w(k) + L"=" + w(v);
  std::wstring out;
  for (const auto& [k, kv] : all) {
    out += kv;
    out += L'\0';
  }
  // This extra NUL after the last entry's own terminator ends the block, as CreateProcessW
  // requires.
  out += L'\0';
  return out;
}

std::wstring programName(const std::string& exe) {
  std::wstring name = w(exe);
  // When exe is missing as given, ".exe" is appended, so tests can pass binPath names without the
  // suffix.
  if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) name += L".exe";
  return name;
}

// Starts exe; the process handle (caller closes) or nullptr.
HANDLE start(const std::string& exe, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             HANDLE in, HANDLE out, HANDLE err) {
  std::wstring name = programName(exe);
  std::wstring cmd = win::quoteArg(name);
  for (const auto& a : args) cmd += L" " + win::quoteArg(w(a));
  std::wstring block = envBlock(env);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Handles are redirected only when one is given; Child passes none, so its child keeps the
  // default standard handles.
  if (in || out || err) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
  }
  PROCESS_INFORMATION pi{};
  // Inheriting handles passes the child its marked pipe ends. CREATE_UNICODE_ENVIRONMENT matches
  // the wide block, and cmd must be writable because CreateProcessW may modify it.
  if (!CreateProcessW(name.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                      block.data(), nullptr, &si, &pi))
    return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// A pipe whose one end (the child's) is inherited.
bool pipe(HANDLE& read, HANDLE& write, bool childReads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(&read, &write, &sa, 0)) return false;
  // The parent's end must not be inherited: a copy held by the child would keep the pipe open, and
  // drain would then never see its end.
  SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
  return true;
}

void drain(HANDLE h, std::string& into) {
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) into.append(buf, got);
}

}  // namespace

Child::Child(const std::string& exe, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env) {
  HANDLE p = start(exe, args, env, nullptr, nullptr, nullptr);
  if (p) {
    // Only the id is kept; wait, terminate and the destructor reopen the process by id each time.
    pid_ = static_cast<int>(GetProcessId(p));
    CloseHandle(p);
  }
}

Child::~Child() {
  if (pid_ > 0 && !status_) {
    if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid_))) {
      TerminateProcess(p, 1);
      // This waits up to five seconds for the termination to take effect before letting go of the
      // handle.
      WaitForSingleObject(p, 5000);
      CloseHandle(p);
    }
  }
}

std::optional<int> Child::wait(double seconds) {
  if (status_ || pid_ <= 0) return status_;
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid_));
  if (!p) return std::nullopt;
  DWORD code = 0;
  // A timeout or a failed exit-code query leaves status_ empty, so the call returns nullopt.
  if (WaitForSingleObject(p, static_cast<DWORD>(seconds * 1000)) == WAIT_OBJECT_0 && GetExitCodeProcess(p, &code))
    status_ = static_cast<int>(code);
  CloseHandle(p);
  return status_;
}

void Child::terminate() {
  if (pid_ <= 0 || status_) return;
  if (HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid_))) {
    TerminateProcess(p, 1);
    CloseHandle(p);
  }
}

RunResult runProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& input,
                     const std::map<std::string, std::string>& env, int timeoutSeconds) {
  RunResult r;
  HANDLE inR, inW, outR, outW, errR, errW;
  if (!pipe(inR, inW, true)) return r;
  if (!pipe(outR, outW, false) || !pipe(errR, errW, false)) return r;
  HANDLE p = start(exe, args, env, inR, outW, errW);
  // Our copies of the child's ends are closed so the readers see end-of-file once the child exits.
  CloseHandle(inR);
  CloseHandle(outW);
  CloseHandle(errW);
  if (!p) {
    r.err = "spawn failed: " + win::lastErrorText();
    CloseHandle(inW);
    CloseHandle(outR);
    CloseHandle(errR);
    return r;
  }
  // The writer and both readers run concurrently. Closing inW gives the child end-of-file, both
  // after the last byte and when a write fails.
  std::thread writer([&] {
    std::string_view left = input;
    DWORD done = 0;
    while (!left.empty() && WriteFile(inW, left.data(), static_cast<DWORD>(left.size()), &done, nullptr))
      left.remove_prefix(done);
    CloseHandle(inW);
  });
  std::thread outReader([&] { drain(outR, r.out); });
  std::thread errReader([&] { drain(errR, r.err); });
  DWORD code = 0;
  // At the timeout the process is ended and waited for, so its pipe ends close and the reader
  // threads can finish.
  if (WaitForSingleObject(p, static_cast<DWORD>(timeoutSeconds) * 1000) != WAIT_OBJECT_0) {
    TerminateProcess(p, 1);
    WaitForSingleObject(p, INFINITE);
    r.status = -1;
  } else if (GetExitCodeProcess(p, &code)) {
    r.status = static_cast<int>(code);
  }
  // Every thread captures r and input by reference, so all must be joined before returning, and
  // r.out and r.err are only complete after the joins.
  writer.join();
  outReader.join();
  errReader.join();
  CloseHandle(outR);
  CloseHandle(errR);
  CloseHandle(p);
  return r;
}

}  // namespace vd::test
