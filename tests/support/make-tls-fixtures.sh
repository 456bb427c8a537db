#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the certificates of the TLS tests in DIR (fresh keys every run, nothing committed):
#   ca            a test authority
#   good          signed by ca, for IP:127.0.0.1 and DNS:localhost
#   self          self-signed, same names; self-renewed: a new certificate of self's key
#   self2         self-signed, same names, another key (a changed key)
#   expired       signed by ca, same names, its time over
#   otherhost     signed by ca, for DNS:other.example only
#   chain200      a chain of 200 certificates, all of one key: 199 authorities, each signed by
#                 the one before, and the server's certificate (same names) last; chain200.pem
#                 holds them the server's first
# Each NAME gets NAME.pem and NAME.key (mode 0600), and NAME.pin: "sha256/BASE64" of the
# key's SubjectPublicKeyInfo, as openssl computes it.
#   make-tls-fixtures.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077
names="subjectAltName=IP:127.0.0.1,DNS:localhost"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
pin() { printf 'sha256/%s\n' "$(openssl pkey -in "$1.key" -pubout -outform DER | openssl dgst -sha256 -binary | base64 -w0)" >"$1.pin"; }
selfsigned() { # NAME KEY CN
  openssl req -x509 -new -key "$2.key" -out "$1.pem" -days 30 -subj "/CN=$3" -addext "$names" 2>/dev/null
}
signed() { # NAME CN SAN [ca options...]
  local n=$1 cn=$2 san=$3
  shift 3
  key "$n"
  openssl req -new -key "$n.key" -subj "/CN=$cn" -out "$n.csr" 2>/dev/null
  printf '%s\n' "$san" >"$n.ext"
  openssl ca -batch -config ca.cnf -notext -extfile "$n.ext" -in "$n.csr" -out "$n.pem" "$@" 2>/dev/null
  rm -f "$n.csr" "$n.ext"
}

key ca
openssl req -x509 -new -key ca.key -out ca.pem -days 30 -subj "/CN=Quenlar test authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
mkdir -p ca.db
: >ca.db/index.txt
printf '1000\n' >ca.db/serial
cat >ca.cnf <<CNF
[ca]
default_ca = test
[test]
dir = ca.db
database = ca.db/index.txt
serial = ca.db/serial
new_certs_dir = ca.db
certificate = ca.pem
private_key = ca.key
default_md = sha256
default_days = 30
policy = any
unique_subject = no
[any]
commonName = supplied
CNF

signed good localhost "$names"
signed expired localhost "$names" -startdate 20200101000000Z -enddate 20210101000000Z
signed otherhost other.example "subjectAltName=DNS:other.example"
key self && selfsigned self self localhost
selfsigned self-renewed self localhost
key self2 && selfsigned self2 self2 localhost
cp self.key self-renewed.key
# The chain: one key for all, so that 200 certificates take a second to make.
cp self2.key chain200.key
openssl req -x509 -new -key chain200.key -out link0.pem -days 30 -subj "/CN=link 0" \
  -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
for ((i = 1; i < 199; i++)); do
  openssl req -x509 -new -key chain200.key -CA "link$((i - 1)).pem" -CAkey chain200.key -subj "/CN=link $i" \
    -days 30 -addext "basicConstraints=critical,CA:TRUE" -out "link$i.pem" 2>/dev/null
done
openssl req -x509 -new -key chain200.key -CA link198.pem -CAkey chain200.key -subj /CN=localhost -days 30 \
  -addext "$names" -out chain200.pem 2>/dev/null
for ((i = 198; i >= 0; i--)); do cat "link$i.pem" >>chain200.pem; done
rm -f link*.pem

for n in ca good expired otherhost self self-renewed self2; do pin "$n"; done
