#!/usr/bin/env bash
# Checks one built binary for the Release hardening and for network code:
#   - full RELRO: a GNU_RELRO segment and immediate binding (BIND_NOW);
#   - position independent: an ELF of type DYN (PIE for executables);
#   - stack protector: it calls __stack_chk_fail;
#   - fortified libc calls: it calls at least one __*_chk function;
#   - no curl and no web browser: no such library needed, no such symbol,
#     and no library name the framework would load at run time.
# Usage: check-hardening.sh BINARY
set -euo pipefail
binary="$1"
failures=()

[ -f "$binary" ] || { echo "no such binary: $binary" >&2; exit 1; }

readelf -lW "$binary" | grep -q "GNU_RELRO" || failures+=("no GNU_RELRO segment")
readelf -dW "$binary" | grep -Eq "\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW" || failures+=("not bound immediately (no BIND_NOW)")
readelf -hW "$binary" | grep -Eq "Type:[[:space:]]+DYN" || failures+=("not position independent (ELF type is not DYN)")

undefined="$(nm -D --undefined-only "$binary")"
grep -q "__stack_chk_fail" <<<"$undefined" || failures+=("no stack protector (__stack_chk_fail is never called)")
grep -v "__stack_chk_fail" <<<"$undefined" | grep -Eq "__[a-z_]+_chk(@|$)" || failures+=("no fortified libc call (__*_chk)")

needed="$(readelf -dW "$binary" | grep "(NEEDED)" || true)"
grep -Eiq "curl|webkit|soup" <<<"$needed" && failures+=("links a network library: $(grep -Eio 'lib(curl|webkit|soup)[^]]*' <<<"$needed" | tr '\n' ' ')")
grep -Eq "(^|[[:space:]])curl_|webkit_" <<<"$(nm -D "$binary")" && failures+=("has curl or WebKit symbols")
strings -a "$binary" | grep -Eq "libcurl\.so|libwebkit2gtk" && failures+=("names libcurl or libwebkit2gtk for loading at run time")

if [ ${#failures[@]} -gt 0 ]; then
    for failure in "${failures[@]}"; do
        echo "$binary: $failure" >&2
    done
    exit 1
fi
echo "$binary: hardened, no network code"
