#!/bin/sh
# Runs the validator on every VST 2.4 plug-in of a Debian package and prints
# what it finds. The findings belong to that plug-in, so they never fail the
# test; only a validator that cannot run (a usage error, or the validator
# itself dying) does. Exits 77, which the test reports as skipped, when the
# package is not installed.
# Usage: report_third_party.sh VALIDATOR PACKAGE
validator="$1"
package="$2"
plugins="$(dpkg -L "$package" 2>/dev/null | grep -E '\.so$')"
if [ -z "$plugins" ]; then
    echo "$package is not installed: nothing to report"
    exit 77
fi
for plugin in $plugins; do
    "$validator" --seed 2400 "$plugin"
    status=$?
    if [ "$status" -gt 1 ]; then
        echo "the validator could not run on $plugin (exit status $status)"
        exit 1
    fi
    echo
done
exit 0
