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

# Every tool's output is read whole before it is searched: with pipefail, a
# "grep -q" that stops at the first match would kill a long-writing tool
# with SIGPIPE and turn a found match into a failure.
program_headers="$(readelf -lW "$binary")"
dynamic_section="$(readelf -dW "$binary")"
elf_header="$(readelf -hW "$binary")"
undefined="$(nm -D --undefined-only "$binary")"
dynamic_symbols="$(nm -D "$binary")"
printable="$(strings -a "$binary")"

grep -q "GNU_RELRO" <<<"$program_headers" || failures+=("no GNU_RELRO segment")
grep -Eq "\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW" <<<"$dynamic_section" || failures+=("not bound immediately (no BIND_NOW)")
grep -Eq "Type:[[:space:]]+DYN" <<<"$elf_header" || failures+=("not position independent (ELF type is not DYN)")

grep -q "__stack_chk_fail" <<<"$undefined" || failures+=("no stack protector (__stack_chk_fail is never called)")
fortified="$(grep -v "__stack_chk_fail" <<<"$undefined" || true)"
grep -Eq "__[a-z_]+_chk(@|$)" <<<"$fortified" || failures+=("no fortified libc call (__*_chk)")

needed="$(grep "(NEEDED)" <<<"$dynamic_section" || true)"
if grep -Eiq "curl|webkit|soup" <<<"$needed"; then
    failures+=("links a network library: $(grep -Eio 'lib(curl|webkit|soup)[^]]*' <<<"$needed" | tr '\n' ' ')")
fi
if grep -Eq "(^|[[:space:]])curl_|webkit_" <<<"$dynamic_symbols"; then
    failures+=("has curl or WebKit symbols")
fi
if grep -Eq "libcurl\.so|libwebkit2gtk" <<<"$printable"; then
    failures+=("names libcurl or libwebkit2gtk for loading at run time")
fi

if [ ${#failures[@]} -gt 0 ]; then
    for failure in "${failures[@]}"; do
        echo "$binary: $failure" >&2
    done
    exit 1
fi
echo "$binary: hardened, no network code"
