# zsh -f zsh_complete.zsh DIR LINE
# Prints each word zsh's completion offers at the end of LINE, with the
# completion functions of DIR, one a line: an interactive zsh on a pseudo
# terminal gets LINE and a Tab, and every compadd says what it would add.
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1='' RPS1=''"
zpty -w z "fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
# Matches are still added: the completion system falls back to other
# kinds of matches when none were.
zpty -w z 'compadd() { local -a hits; builtin compadd -O hits "$@"; local h; for h in $hits; do print -r -- "<hit>$h</hit>"; done; builtin compadd "$@"; }'
zpty -w z 'LISTMAX=1000'
zpty -w z 'bindkey "^I" complete-word'
# The markers are split where they are typed, so only their output matches.
zpty -w z "print -r -- '<rea''dy>'"
zpty -r -m z out '*<ready>*' || exit 1
zpty -w -n z "$2"$'\t'
zpty -w -n z $'\C-u'
zpty -w z "print -r -- '<do''ne>'"
zpty -r -m z out '*<done>*' || exit 1
print -r -- "${out//$'\r'/}" | grep -o '<hit>[^<]*</hit>' | sed 's/^<hit>//; s/<\/hit>$//' | sort -u
zpty -d z
