/*
 * Each error is an immutable, shared chain of nodes; wrap links a new node to the inner one, and
 * is() walks the chain comparing node addresses, never texts.
 */
#include "core/error.h"

namespace vd {

Error Error::make(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr}));
}

Error Error::wrap(const Error& inner, std::string_view detail) {
  std::string t = inner.text();
  t += ": ";
  t += detail;
  return Error(std::make_shared<const Node>(Node{std::move(t), inner.node_}));
}

const std::string& Error::text() const {
  static const std::string nil = "<nil>";
  return node_ ? node_->text : nil;
}

bool Error::is(const Error& target) const {
  // An empty target matches only no error.
  if (!target.node_) return !node_;
  for (const Node* n = node_.get(); n; n = n->inner.get())
    if (n == target.node_.get()) return true;
  return false;
}

}  // namespace vd
