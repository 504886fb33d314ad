#!/usr/bin/env bash
# Checks that the Markdown documents render as they read: renders each with cmark (CommonMark) and
# fails it when a code fence is never closed, when a line the source shows as a heading renders as
# something else (a code block swallowed it), or when a link within the repository leads nowhere: a
# missing file, or an anchor (`#name`, `other.md#name`) that no heading's GitHub-style slug gives.
# One line per document, then "N passed, N failed".
#   scripts/docs-check.sh [FILE...]     default: README.md, docs/*.md, simulator/README.md
set -uo pipefail
cd "$(dirname "$0")/.."

command -v cmark >/dev/null || { echo "docs-check: cmark is not installed (run scripts/setup.sh)" >&2; exit 1; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  files=(README.md docs/*.md simulator/README.md)
fi

# What cmark made of a document, one record per line, tab-separated:
#   H line text   a heading and its text;  C first last   a code block's source lines;
#   L line dest   a link's destination.
# Markup in cmark's XML is never on a line of code-block content (there `<` is escaped as &lt;).
rendered() {  # file
  cmark --to xml --sourcepos "$1" | awk '
    function line(tag) { match(tag, /sourcepos="[0-9]+:[0-9]+-[0-9]+/); return substr(tag, RSTART + 11, RLENGTH - 11) }
    /^ *<heading / { split(line($0), p, /[:-]/); heading = p[1]; text = ""; next }
    /^ *<\/heading>/ { print "H\t" heading "\t" text; heading = ""; next }
    heading != "" && /^ *<(text|code) / { t = $0; sub(/^ *<[^>]*>/, "", t); sub(/<\/(text|code)>$/, "", t); text = text t }
    /^ *<code_block / { split(line($0), p, /[:-]/); print "C\t" p[1] "\t" p[3] }
    /^ *<link / { split(line($0), p, /[:-]/); match($0, /destination="[^"]*"/); print "L\t" p[1] "\t" substr($0, RSTART + 13, RLENGTH - 14) }'
}

unescape() { sed -e 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&#39;/'"'"'/g; s/&amp;/\&/g'; }
# cmark percent-encodes a destination's bytes outside plain ASCII.
percent_decode() { printf '%b' "$(sed 's/%\([0-9A-Fa-f][0-9A-Fa-f]\)/\\x\1/g' <<<"$1")"; }

# GitHub's anchors: lower case, punctuation dropped, each space a hyphen; a repeated slug gets -1, -2...
slugs() {  # file
  rendered "$1" | awk -F'\t' '$1 == "H" { print $3 }' | unescape |
    LC_ALL=C.UTF-8 sed -E -e 's/.*/\L&/' -e 's/[^[:alnum:] _-]//g' -e 's/ /-/g' |
    awk '{ n = seen[$0]++; print (n ? $0 "-" n : $0) }'
}

# The headings a reader sees in the source: ATX heading lines outside fences, where any line that
# begins with the opening fence's run of backticks or tildes ends the fence, whatever follows it.
source_headings() {  # file
  awk '
    fence == "" && match($0, /^[ \t>]*(```+|~~~+)/) { fence = substr($0, RSTART, RLENGTH); sub(/^[ \t>]*/, "", fence); next }
    fence != "" { s = $0; sub(/^[ \t>]*/, "", s); if (substr(s, 1, length(fence)) == fence) fence = ""; next }
    /^ ? ? ?#+([ \t]|$)/ { h = $0; sub(/^ */, "", h); sub(/[ \t].*/, "", h); if (length(h) <= 6) print NR "\t" $0 }' "$1"
}

# Is this source line a bare fence, as only a closing fence can be?
is_closing_fence() {  # file line
  sed -n "$2p" "$1" | grep -qE '^[ >]*(`{3,}|~{3,})[ \t]*$'
}

passed=0
failed=0
for file in "${files[@]}"; do
  faults=()
  if [ ! -f "$file" ]; then
    faults+=("no such file")
  else
    records=$(rendered "$file")
    dir=$(dirname "$file")

    # A fenced block that does not end on a closing fence of its own ran to the end of the
    # document (or of the list item or quote holding it).
    while IFS=$'\t' read -r kind first last; do
      [ "$kind" = C ] || continue
      if sed -n "${first}p" "$file" | grep -qE '^[ >]*(`{3,}|~{3,})' &&
        { [ "$last" -le "$first" ] || ! is_closing_fence "$file" "$last"; }; then
        faults+=("$file:$first: code fence never closed (the block runs to line $last)")
      fi
    done <<<"$records"

    # Every heading the source shows must render as a heading on that line.
    while IFS=$'\t' read -r n text; do
      [ -n "$n" ] || continue
      grep -q "^H"$'\t'"$n"$'\t' <<<"$records" && continue
      inside=$(awk -F'\t' -v n="$n" '$1 == "C" && $2 <= n && n <= $3 { print $2 "-" $3; exit }' <<<"$records")
      if [ -n "$inside" ]; then
        faults+=("$file:$n: heading \"$text\" is inside the code block of lines $inside")
      else
        faults+=("$file:$n: \"$text\" does not render as a heading")
      fi
    done < <(source_headings "$file")

    # Links within the repository: the file must exist, and an anchor must be a heading's slug.
    own_slugs=$(slugs "$file")
    while IFS=$'\t' read -r kind n dest; do
      [ "$kind" = L ] || continue
      dest=$(unescape <<<"$dest")
      [[ "$dest" =~ ^[A-Za-z][A-Za-z0-9+.-]*: || "$dest" == /* ]] && continue
      path=${dest%%#*}
      anchor=
      [[ "$dest" == *#* ]] && anchor=$(percent_decode "${dest#*#}")
      if [ -z "$path" ]; then
        target_slugs=$own_slugs
      else
        target=$dir/$(percent_decode "$path")
        if [ ! -e "$target" ]; then
          faults+=("$file:$n: link to $dest: no file $target")
          continue
        fi
        [ -n "$anchor" ] && [[ "$target" == *.md ]] || continue
        target_slugs=$(slugs "$target")
      fi
      [ -n "$anchor" ] || continue
      grep -qxF -- "$anchor" <<<"$target_slugs" || faults+=("$file:$n: link to $dest: no heading has the anchor #$anchor")
    done <<<"$records"
  fi

  if [ ${#faults[@]} -eq 0 ]; then
    echo "docs-check: PASS $file"
    passed=$((passed + 1))
  else
    printf 'docs-check:   %s\n' "${faults[@]}" >&2
    echo "docs-check: FAIL $file (${#faults[@]} faults)"
    failed=$((failed + 1))
  fi
done
echo "docs-check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
