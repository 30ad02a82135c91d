# Shared by the client checks: freshsig installed into a prefix with a space in its name, a
# home folder with a space in its name set up as the README's Linux set-up says, and the
# README's recipes read off the README itself, so that what is tested is what users copy.
#   . common.sh BUILD_FOLDER SOURCE_FOLDER
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/freshsig-clients.XXXXXX")
cleanup_hooks=()
cleanup() {
    local hook
    for hook in "${cleanup_hooks[@]}"; do
        eval "$hook"
    done
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
# A check may name them otherwise (prefix_name, home_name) before it reads this file.
prefix="$work/${prefix_name:-my prefix}"
home="$work/${home_name:-home dir}"
mkdir "$home"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
examples="$prefix/share/doc/freshsig/examples"
helper="$prefix/share/freshsig/plain-signature"

fail() {
    echo "$check: $*" >&2
    exit 1
}
skip() {
    echo "$check: skipped: $*"
    exit 77
}

# The first line of the README that starts with TEXT (after its indentation).
readme_line() {
    local line
    line=$(T=$1 awk '{ sub(/^ +/, "") } index($0, ENVIRON["T"]) == 1 { print; exit }' \
        "$source/README.md")
    [ -n "$line" ] || fail "the README has no line starting with $1"
    printf '%s\n' "$line"
}

# A README line with the installed names in place of the package's, quoted for the shell.
installed() {
    local line=$1
    line=${line//\/usr\/share\/doc\/freshsig\/examples/$(printf %q "$examples")}
    line=${line//\/usr\/share\/freshsig\/plain-signature/$(printf %q "$helper")}
    line=${line//\/usr\/bin\/freshsig/$(printf %q "$prefix/bin/freshsig")}
    printf '%s\n' "$line"
}

# Runs a command line as a login shell of the test's home would, with the installed program
# on PATH.
as_user() {
    (cd "$home" && env -i HOME="$home" PATH="$prefix/bin:/usr/bin:/bin" LANG=C.UTF-8 \
        sh -c "$1")
}

# The README's Linux set-up: the installed examples copied into ~/.config/freshsig/.
set_up_home() {
    as_user "$(installed "$(readme_line 'mkdir -p ~/.config/freshsig')")
$(installed "$(readme_line 'cp quotes.txt ~/.config/freshsig/')")
$(installed "$(readme_line 'for ext in TXT RTF HTM; do cp signature')")"
    for file in quotes.txt basic.TXT basic.RTF basic.HTM; do
        [ -s "$home/.config/freshsig/$file" ] || fail "the set-up made no ~/.config/freshsig/$file"
    done
}

# Holds one whole line of the examples' quotes file, no CR, and ends in a line end.
expect_quote_without_cr() {
    local file=$1 what=$2
    if grep -q $'\r' "$file"; then
        fail "$what holds a CR"
    fi
    [ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" = '\n' ] || fail "$what does not end in LF"
    tr -d '\r' <"$examples/quotes.txt" | grep -vx '' | grep -qxFf - "$file" ||
        fail "$what holds no quote of the quotes file"
}
