/*
 * Defines each fixed error once; since is() compares node identity, a fresh Error::make with the
 * same text never matches these, only copies and wraps of them do.
 */
#include "core/errors.h"

namespace vd::errs {

const Error duplicate = Error::make("duplicate");
const Error nothingNew = Error::make("nothing new");
const Error auth = Error::make("auth");
const Error nolfg = Error::make("nolfg");
const Error nowow = Error::make("nowow");
const Error locked = Error::make("locked");
const Error badpkg = Error::make("badpkg");
const Error nodl = Error::make("nodl");
const Error toobig = Error::make("toobig");
const Error badsum = Error::make("badsum");
const Error badsig = Error::make("badsig");
const Error busy = Error::make("busy");
const Error badver = Error::make("badver");
const Error keyringUnavailable = Error::make("keyring");

}  // namespace vd::errs
