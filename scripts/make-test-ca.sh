#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate for
# 127.0.0.1 and localhost, for the stand-in stats server in tests and the demo.
#
#   scripts/make-test-ca.sh <folder>
#
# Writes into <folder> (created if missing):
#   ca.pem      the authority's certificate: hand it to the client
#               (CURL_CA_BUNDLE / SSL_CERT_FILE)
#   ca.key      the authority's private key
#   server.pem  the server certificate, signed by the authority
#   server.key  the server's private key
# Existing files of these names are replaced. Keys are written owner-only.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 <folder>" >&2
  exit 2
fi
dir=$1
days=${VD_TEST_CA_DAYS:-365}
mkdir -p -- "$dir"
umask 077

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

cat >"$work/ca.ext" <<'EXT'
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EXT
cat >"$work/server.ext" <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/ca.key" 2>/dev/null
openssl req -new -key "$work/ca.key" -subj "/CN=Valdrake test CA" -out "$work/ca.csr"
openssl x509 -req -in "$work/ca.csr" -signkey "$work/ca.key" -days "$days" -sha256 \
  -extfile "$work/ca.ext" -out "$work/ca.pem" 2>/dev/null

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/server.key" 2>/dev/null
openssl req -new -key "$work/server.key" -subj "/CN=127.0.0.1" -out "$work/server.csr"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days "$days" -sha256 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

openssl verify -CAfile "$work/ca.pem" "$work/server.pem" >/dev/null

for f in ca.key server.key; do install -m 600 "$work/$f" "$dir/$f"; done
for f in ca.pem server.pem; do install -m 644 "$work/$f" "$dir/$f"; done
