#!/bin/sh
# Rebuilds import-demo.kdbx with keepassxc-cli (Debian package keepassxc).
set -e
DB=${1:-import-demo.kdbx}
PW=import-pw
rm -f "$DB"
printf '%s\n%s\n' $PW $PW | keepassxc-cli db-create -q -p -t 100 "$DB"
for g in Mail mail Banking; do echo $PW | keepassxc-cli mkdir -q "$DB" $g; done
printf '%s\n%s\n' $PW 'correct-horse-battery' | keepassxc-cli add -q -u demo@example.com --url https://mail.example.com -p "$DB" "Mail/Example mail"
printf '%s\n%s\n' $PW 'new-bank-secret' | keepassxc-cli add -q -u demo --url https://bank.example.org --notes "Changed at the branch" -p "$DB" "Banking/Example bank"
printf '%s\n%s\n' $PW 'p4ss w0rd' | keepassxc-cli add -q -u alice --url https://www.forum.test/login --notes 'line one
line two' -p "$DB" "Forum"
printf '%s\n%s\n' $PW 'tr4in' | keepassxc-cli add -q -u rider --url rail.example.net -p "$DB" "mail/Rail pass"
printf '%s\n' $PW | keepassxc-cli add -q -u '' --url '' "$DB" "Empty entry"
