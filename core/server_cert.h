#pragma once
// The server-certificate check that the HTTP client adds on Windows, where
// Wine's Schannel (and so every Proton/Wine player) completes a handshake
// without judging the server's certificate. Plain types only; the Windows
// platform implements it (platform/windows/server_cert_win32.cpp). Linux has
// no use for it: OpenSSL already refuses such a server during the handshake.
#include <string>

namespace vd::os {

// Judges the certificate the server presented on an established TLS
// connection: its chain must end at a root this user trusts, be meant for
// server authentication, and name `host` (a DNS name or an IP address,
// without brackets). tlsContext is the connection's Schannel context handle
// (a CtxtHandle*, as libcurl's CURLINFO_TLS_SSL_PTR gives it). "" when the
// certificate holds; otherwise why it does not.
std::string serverCertificateProblem(const void* tlsContext, const std::string& host);

}  // namespace vd::os
