#!/bin/sh
# Makes the certificates the TLS tests use, in folder $1 (EC P-256 keys,
# valid for a day):
#   ca.pem            the test root (key ca.key)
#   other-ca.pem      a second, unrelated root
#   server.pem/.key   for localhost and 127.0.0.1, from ca
#   other.pem/.key    the same names, from other-ca
#   wrongname.pem/.key  for wrong.invalid, from ca
#   self.pem/.key     self-signed, for localhost and 127.0.0.1
#   client.pem        CN=kurimo-client, client use, from ca
#   client.key        its key, encrypted (AES-256) with the phrase in $2
# Nothing here is a secret: every key is made fresh for one test run.
set -eu
dir=$1
phrase=$2
cd "$dir"
o=openssl
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
root() { # name subject
  $o req -x509 $ec -nodes -keyout "$1.key" -out "$1.pem" -days 1 -subj "$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
leaf() { # name subject ca san usage
  $o req $ec -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nsubjectAltName=%s\nextendedKeyUsage=%s\n' "$4" "$5" > "$1.ext"
  $o x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 1 -out "$1.pem" \
    -extfile "$1.ext" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
root ca "/CN=raZorure Test Root"
root other-ca "/CN=Unrelated Test Root"
leaf server "/CN=localhost" ca "DNS:localhost,IP:127.0.0.1" serverAuth
leaf other "/CN=localhost" other-ca "DNS:localhost,IP:127.0.0.1" serverAuth
leaf wrongname "/CN=wrong.invalid" ca "DNS:wrong.invalid" serverAuth
$o req -x509 $ec -nodes -keyout self.key -out self.pem -days 1 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
leaf client "/CN=kurimo-client" ca "DNS:kurimo-client" clientAuth
$o pkey -in client.key -aes256 -passout "pass:$phrase" -out client.key.enc
mv client.key.enc client.key
