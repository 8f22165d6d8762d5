#!/usr/bin/env bash
# Makes a program's manual page or its bash completion from its --help text,
# so that the options are described in one place only.
#
#   help-docs.sh man OUTPUT NAME VERSION SUMMARY -- PROGRAM [ARGS...]
#   help-docs.sh bash-completion OUTPUT NAME -- PROGRAM [ARGS...]
#
# PROGRAM (with an emulator in front when cross-compiling) is run with
# --help. The text is read as the programs here write it: "Usage:" lines,
# paragraphs, a heading on a line of its own followed by indented lines,
# options indented by two spaces with their description after two or more
# spaces (or on the lines below), and descriptions continued further in.
set -euo pipefail

mode="$1"
output="$2"
name="$3"
shift 3
version=""
summary=""
if [[ "$mode" == man ]]; then
    version="$1"
    summary="$2"
    shift 2
fi
[[ "$1" == -- ]] || { echo "help-docs.sh: -- and a command expected" >&2; exit 2; }
shift

help="$("$@" --help)"
partial="$output.partial"

# Splits the text into records, one per line: KIND<TAB>TAG<TAB>TEXT, where
# KIND is usage, text (a paragraph's line), blank, heading, item (an option
# or a value and its first line; TAG the option part) or more (an item's
# continuation).
classify() {
    awk '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    { line[NR] = $0 }
    END {
        inUsage = 0
        for (i = 1; i <= NR; i++) {
            l = line[i]
            if (l ~ /^Usage:/) { inUsage = 1; sub(/^Usage:[ ]*/, "", l); print "usage\t\t" l; continue }
            if (inUsage && l ~ /^[ ]+[a-z]/ && trim(l) ~ ("^" prog)) { print "usage\t\t" trim(l); continue }
            inUsage = 0
            if (l ~ /^[ \t]*$/) { print "blank\t\t"; continue }
            if (l !~ /^ / && i < NR && line[i + 1] ~ /^  /) { print "heading\t\t" trim(l); continue }
            if (l ~ /^  ? ?-[-A-Za-z]/ || l ~ /^  [0-9]+ /) {
                body = trim(l)
                # The tag ends at the first run of two or more spaces.
                if (match(body, /  +/)) {
                    print "item\t" substr(body, 1, RSTART - 1) "\t" trim(substr(body, RSTART))
                } else {
                    print "item\t" body "\t"
                }
                continue
            }
            if (l ~ /^     /) { print "more\t\t" trim(l); continue }
            print "text\t\t" trim(l)
        }
    }' prog="$name"
}

roff_escape() {
    # Backslashes first, then hyphens as minus signs (options are typed as
    # they are shown), then a leading dot or quote made literal.
    sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

make_man() {
    local title
    title="$(tr '[:lower:]' '[:upper:]' <<<"$name")"
    {
        printf '.TH %s 1 "" "Quenvale %s" "User Commands"\n' "$title" "$version"
        printf '.SH NAME\n%s \\- %s\n' "$name" "$(roff_escape <<<"$summary")"
        classify <<<"$help" | awk -F '\t' '
        function section(heading,    rest) {
            # "Parameters (each 0 to 1)" becomes the section PARAMETERS and
            # a first line "(each 0 to 1)".
            rest = ""
            sub(/:$/, "", heading)
            if (match(heading, / \(/)) { rest = substr(heading, RSTART + 1); heading = substr(heading, 1, RSTART - 1) }
            printf ".SH %s\n", toupper(heading)
            if (rest != "") print rest
            inItem = 0
        }
        $1 == "usage" {
            if (!synopsis) { print ".SH SYNOPSIS"; print ".nf"; synopsis = 1 }
            print $3; next
        }
        {
            if (synopsis == 1) { print ".fi"; print ".SH DESCRIPTION"; synopsis = 2 }
        }
        $1 == "blank" { if (!paragraph) { print ".PP"; paragraph = 1 }; inItem = 0; next }
        $1 == "heading" { section($3); paragraph = 1; next }
        $1 == "item" {
            print ".TP"
            print "\\fB" $2 "\\fR"
            if ($3 != "") print $3
            inItem = 1; paragraph = 0; next
        }
        $1 == "more" { print $3; paragraph = 0; next }
        $1 == "text" {
            if (inItem) { print ".PP"; inItem = 0 }
            print $3; paragraph = 0; next
        }
        ' | roff_escape_body
    } >"$partial"
}

# The body is escaped line by line, but the macros and font changes the
# converter wrote stay as they are.
roff_escape_body() {
    while IFS= read -r line; do
        case "$line" in
        .TP | .PP | .nf | .fi) printf '%s\n' "$line" ;;
        .SH\ *) printf '.SH %s\n' "$(roff_escape <<<"${line#.SH }")" ;;
        \\fB*\\fR)
            local tag="${line#\\fB}"
            tag="${tag%\\fR}"
            printf '\\fB%s\\fR\n' "$(roff_escape <<<"$tag")"
            ;;
        *) roff_escape <<<"$line" ;;
        esac
    done
}

make_completion() {
    local function_name="_${name//-/_}"
    local options file_options value_options choices
    # Every option of an item's tag, and the placeholder that follows it.
    local tags
    tags="$(classify <<<"$help" | awk -F '\t' '$1 == "item" && $2 ~ /^-/ { print $2 }')"
    options="$(grep -oE -- '(^|[ ,])--?[A-Za-z0-9][A-Za-z0-9-]*' <<<"$tags" | tr -d ' ,' | sort -u | tr '\n' ' ')"
    file_options=""
    value_options=""
    choices=""
    while IFS= read -r tag; do
        local option placeholder
        option="$(grep -oE -- '--[A-Za-z0-9-]+' <<<"$tag" | head -n 1 || true)"
        placeholder="$(awk '{ print $NF }' <<<"$tag")"
        [[ -n "$option" && "$placeholder" != "$option" ]] || continue
        case "$placeholder" in
        *'|'*) choices+="        $option) COMPREPLY=(\$(compgen -W \"${placeholder//|/ }\" -- \"\$cur\")); return ;;"$'\n' ;;
        FILE | OUT | IN | DIR | *.*) file_options+="${file_options:+|}$option" ;;
        *) value_options+="${value_options:+|}$option" ;;
        esac
    done <<<"$tags"
    {
        printf '# bash completion for %s, made from its --help by scripts/help-docs.sh\n' "$name"
        printf '%s() {\n' "$function_name"
        printf '    local cur="${COMP_WORDS[COMP_CWORD]}"\n'
        printf '    local prev="${COMP_WORDS[COMP_CWORD - 1]}"\n'
        printf '    case "$prev" in\n'
        printf '%s' "$choices"
        if [[ -n "$file_options" ]]; then
            printf '        %s) COMPREPLY=($(compgen -f -- "$cur")); return ;;\n' "$file_options"
        fi
        if [[ -n "$value_options" ]]; then
            printf '        %s) COMPREPLY=(); return ;;\n' "$value_options"
        fi
        printf '    esac\n'
        printf '    if [[ "$cur" == -* ]]; then\n'
        printf '        COMPREPLY=($(compgen -W "%s" -- "$cur"))\n' "${options% }"
        printf '    else\n'
        printf '        COMPREPLY=($(compgen -f -- "$cur"))\n'
        printf '    fi\n'
        printf '}\n'
        printf 'complete -o filenames -F %s %s\n' "$function_name" "$name"
    } >"$partial"
}

case "$mode" in
man) make_man ;;
bash-completion) make_completion ;;
*)
    echo "help-docs.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
mv "$partial" "$output"
