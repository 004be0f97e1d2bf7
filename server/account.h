#pragma once
// The account exchanges: log in, check the stored key, give the key up.
#include <string>

#include "core/config.h"
#include "core/error.h"

namespace vd {

// The owner of the stored key: a name when it is valid, "" (and no error)
// when the server no longer accepts it, an error when it could not be asked.
Result<std::string> checkKey(const Config& c);

struct LoginResult {
  std::string user;  // "" unless the login succeeded
  long status = 0;   // 0 when no answer came
  Error error;       // a failed request
};
// On success sets and saves Config.User and Config.Key; otherwise changes nothing.
LoginResult login(Config& c, const std::string& user, const std::string& password);

// Tells the server that the stored key is given up; logs the outcome. The
// caller clears the key.
void logoutKey(const Config& c);

}  // namespace vd
