#pragma once
// The program's fixed errors. Each one's text is its code; compare with is().
#include "core/error.h"

namespace vd::errs {

extern const Error duplicate;   // "duplicate": the server already has the log
extern const Error nothingNew;  // "nothing new": a grown log has no new logging run
extern const Error auth;        // "auth": the server rejected the upload key
extern const Error nolfg;       // "nolfg"
extern const Error nowow;       // "nowow"
extern const Error locked;      // "locked"
extern const Error badpkg;      // "badpkg"
extern const Error nodl;        // "nodl"
extern const Error toobig;      // "toobig"
extern const Error badsum;      // "badsum"
extern const Error badsig;      // "badsig"
extern const Error busy;        // "busy"
extern const Error badver;      // "badver"
// "keyring": the user's keyring cannot be used now (locked, slow, not
// reachable); what it guards may open later.
extern const Error keyringUnavailable;

}  // namespace vd::errs
