#!/bin/sh
# Makes a throw-away self-signed certificate for localhost in a folder:
#   make_test_cert.sh DIR  ->  DIR/cert.pem and DIR/key.pem (RSA 2048, 1 day)
# Tests that serve TLS use the certificate as their own trust anchor.
set -e
dir=${1:?usage: make_test_cert.sh DIR}
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
