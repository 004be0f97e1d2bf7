#include "shell/autostart.h"

#include "core/os.h"
#include "shell/text_cut.h"

namespace vd {

namespace {

// One argument of Exec: inside double quotes, '"', '`', '$' and '\' take a
// backslash; '%' is doubled so it is never read as a field code.
std::string quoteExecArg(std::string_view arg) {
  std::string out = "\"";
  for (char ch : arg) {
    if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') out += '\\';
    if (ch == '%') out += '%';
    out += ch;
  }
  return out + "\"";
}

// A string value of the key file: its own escapes come on top of the quoting
// above, so each backslash is written twice.
std::string escapeValue(std::string_view v) {
  std::string out;
  for (char ch : v) {
    if (ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

}  // namespace

Result<std::string> autostartEntry(std::string_view exe) {
  if (exe.empty()) return fail("program path unknown");
  // A desktop entry is UTF-8 text with one line per key.
  if (!isUTF8(exe)) return fail("program path is not UTF-8: " + std::string(exe));
  for (char ch : exe)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
      return fail("program path holds a control character");
  // GLib looks the program up by Exec's first word before it undoes "%%",
  // finds no such file and refuses the entry: a path with "%" goes to env
  // as an argument instead, which gets its "%" back when the entry starts.
  const bool viaEnv = exe.find('%') != std::string_view::npos;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Valdrake Uploader\n"
         "Comment=Uploads combat logs for the Valdrake addon\n"
         "Exec=" +
         std::string(viaEnv ? "env " : "") + escapeValue(quoteExecArg(exe)) +
         " --tray\n"
         "Icon=valdrake-uploader\n"
         "Terminal=false\n"
         "Categories=Game;\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string runValueData(std::string_view exe) { return "\"" + std::string(exe) + "\" --tray"; }

Result<std::string> sessionEntry(std::string_view exe) {
  if (os::sessionEntryForm() == os::SessionEntryForm::desktopEntry) return autostartEntry(exe);
  if (exe.empty()) return fail("program path unknown");
  return runValueData(exe);
}

Error setAutostart(bool on) {
  if (!on) return os::setStartWithSession(std::nullopt);
  auto entry = sessionEntry(os::exePath());
  if (!entry) return entry.error();
  return os::setStartWithSession(*entry);
}

}  // namespace vd
