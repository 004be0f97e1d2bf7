#include "core/disk.h"

namespace vd::disk {

std::string_view reasonOf(const Error& e, std::string_view what, std::string_view path) {
  std::string_view text = e.text();
  std::size_t head = what.size() + 1 + path.size() + 2;
  // The prefix is cut by length, so text not starting with what, or too short, is returned whole.
  if (text.size() < head || !text.starts_with(what)) return text;
  return text.substr(head);
}

}  // namespace vd::disk
