#!/bin/sh
# Throw-away certificates for tests that speak TLS, made in DIR (created
# when missing), each a PEM certificate NAME.pem beside its unencrypted key
# NAME.key, valid for two days:
#   selfsigned  a self-signed certificate for localhost
#   ca          a test authority
#   localhost   a leaf the authority signed for localhost
#   other       a leaf the authority signed for other.example
#   address     a leaf the authority signed for the address 127.0.0.1
# and encrypted.key, the self-signed certificate's key under the passphrase
# "secret".
# Usage: sh tests/support/test_certs.sh DIR
set -eu
dir=$1
mkdir -p "$dir"

# make NAME SUBJECT-NAME [OPTION...]: one certificate with a new RSA key.
make() {
  name=$1 cn=$2
  shift 2
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$cn" -keyout "$dir/$name.key" \
    -out "$dir/$name.pem" "$@" 2>/dev/null
}

# leaf NAME HOST [ALT-NAME]: a leaf for the host (or the alternative name
# given), signed by the authority.
leaf() {
  make "$1" "$2" -addext "subjectAltName=${3:-DNS:$2}" -addext basicConstraints=critical,CA:FALSE \
    -CA "$dir/ca.pem" -CAkey "$dir/ca.key"
}

make selfsigned localhost -addext subjectAltName=DNS:localhost
make ca "Vessa test authority"
leaf localhost localhost
leaf other other.example
leaf address 127.0.0.1 IP:127.0.0.1
openssl pkey -in "$dir/selfsigned.key" -aes256 -passout pass:secret -out "$dir/encrypted.key"
