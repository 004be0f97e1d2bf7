// The server-certificate check behind core/server_cert.h: the peer's
// certificate from the Schannel context, its chain built by the system
// against the user's trusted roots, and the system's SSL policy with the host
// name. Documented calls only, so real Windows judges as Schannel itself does.
#define SECURITY_WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <security.h>
#include <schannel.h>
#include <wininet.h>  // the SECURITY_FLAG_ values of the SSL policy

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/server_cert.h"
#include "platform/windows/wide.h"

namespace vd::os {

namespace {

struct CertDeleter {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
struct ChainDeleter {
  void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};

struct LocalDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

// The binary form of an IPv4 or IPv6 address literal; empty for a host name.
std::string addressBytes(const std::wstring& host) {
  IN_ADDR v4{};
  if (InetPtonW(AF_INET, host.c_str(), &v4) == 1) return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  IN6_ADDR v6{};
  if (InetPtonW(AF_INET6, host.c_str(), &v6) == 1) return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
  return "";
}

// True when the certificate's subject alternative names hold this address.
// (Wine's SSL policy matches DNS names only, so addresses are matched here.)
bool namesAddress(PCCERT_CONTEXT cert, const std::string& address) {
  PCERT_EXTENSION ext =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* raw = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &raw, &size) ||
      !raw)
    return false;
  std::unique_ptr<CERT_ALT_NAME_INFO, LocalDeleter> names(raw);
  for (DWORD i = 0; i < names->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
    if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == address.size() &&
        std::memcmp(e.IPAddress.pbData, address.data(), address.size()) == 0)
      return true;
  }
  return false;
}

std::string hex(DWORD v) {
  char out[16];
  std::snprintf(out, sizeof out, "%08lx", static_cast<unsigned long>(v));
  return out;
}

// The chain engine's fault bits in words, the most telling first.
std::string chainFaultText(DWORD faults) {
  if (faults & CERT_TRUST_IS_UNTRUSTED_ROOT) return "its authority is not trusted";
  if (faults & CERT_TRUST_IS_PARTIAL_CHAIN) return "it does not lead to a trusted authority";
  if (faults & CERT_TRUST_IS_NOT_TIME_VALID) return "it has expired or is not yet valid";
  if (faults & CERT_TRUST_IS_REVOKED) return "it has been revoked";
  if (faults & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "its signature is not valid";
  if (faults & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "it is not meant for a server";
  return "its chain has faults";
}

}  // namespace

std::string serverCertificateProblem(const void* tlsContext, const std::string& host) {
  if (!tlsContext) return "no TLS connection to check";
  auto* ctx = const_cast<CtxtHandle*>(static_cast<const CtxtHandle*>(tlsContext));
  PCCERT_CONTEXT raw = nullptr;
  SECURITY_STATUS st = QueryContextAttributesW(ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw);
  if (st != SEC_E_OK || !raw)
    return "the server's certificate cannot be read: " + win::errorText(static_cast<unsigned long>(st));
  std::unique_ptr<const CERT_CONTEXT, CertDeleter> cert(raw);

  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  PCCERT_CHAIN_CONTEXT chainRaw = nullptr;
  // The intermediates the server sent travel in the certificate's own store.
  if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, cert->hCertStore, &para, 0, nullptr, &chainRaw) ||
      !chainRaw)
    return "the server's certificate chain cannot be built: " + win::lastErrorText();
  std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter> chain(chainRaw);
  // Any fault the chain engine found refuses the server, whatever the policy
  // below makes of it (Wine's let a chain to an unknown authority pass when
  // told to leave the name to us).
  if (DWORD faults = chain->TrustStatus.dwErrorStatus; faults != CERT_TRUST_NO_ERROR)
    return "the server's certificate is refused: " + chainFaultText(faults) + " (chain status 0x" + hex(faults) + ")";

  auto name = win::wide(host);
  if (!name || name->empty()) return "no host name to check the certificate against";
  // An address is matched against the certificate's address entries here;
  // the system's policy then judges everything but the name.
  std::string address = addressBytes(*name);
  if (!address.empty() && !namesAddress(cert.get(), address))
    return "the server's certificate is refused: it is not made out to " + host;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name->data();
  if (!address.empty()) ssl.fdwChecks = SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
    return "the server's certificate cannot be checked: " + win::lastErrorText();
  if (status.dwError != 0) return "the server's certificate is refused: " + win::errorText(status.dwError);
  return "";
}

}  // namespace vd::os
