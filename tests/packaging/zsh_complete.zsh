#!/usr/bin/env zsh
# Prints, one a line, the matches zsh's completion offers at the end of a command line:
#   zsh_complete.zsh FOLDER-OF-COMPLETION-FILES WORD...
# An interactive zsh on a pseudo-terminal gets the line and a Tab; its compadd reports each match.
emulate -L zsh
zmodload zsh/zpty || exit 2

local folder=$1
shift
zpty shell zsh -f -i
zpty -w shell "PROMPT= RPROMPT= PS2=; fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -D"
# Matches and the end are marked by bytes that the terminal's echo of these definitions does not hold.
zpty -w shell "typeset -g hit=\$'\\x1e' finished=\$'\\x1f'"
# Calls that only ask (-O, -A, -D) pass through; the rest print what they add.
zpty -w shell 'compadd() { if (( ${@[(I)-[OAD]]} )); then builtin compadd "$@"; return; fi;' \
  'local -a added; builtin compadd -A added "$@"; print -rl -- $hit${^added}; builtin compadd "$@"; }'
zpty -w shell 'comppostfuncs=(completion-done); completion-done() { print -r -- $finished; exit; }'
zpty -w shell 'bindkey "^I" complete-word'
zpty -n -w shell "$*"$'\t'

local line output
local -F deadline=$(( SECONDS + 20 ))
while (( SECONDS < deadline )); do
  if zpty -r -t shell line; then
    output+=$line
    [[ $output == *$'\x1f'* ]] && break
  else
    sleep 0.05
  fi
done
zpty -d shell
# A match may share its line with the terminal's echo of the typed line.
local -a lines=("${(@f)${output//$'\r'/}}")
for line in $lines; do
  [[ $line == *$'\x1e'* ]] && print -r -- ${line##*$'\x1e'}
done
[[ $output == *$'\x1f'* ]]
