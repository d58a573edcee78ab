# bash bash_complete.bash FILE LINE
# Prints each word bash's completion of FILE offers at the end of LINE,
# one a line, as bash would put it in place of the word being completed.
source "$1"
COMP_LINE=$2
COMP_POINT=${#COMP_LINE}
read -ra COMP_WORDS <<<"$COMP_LINE"
[[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
registered=$(complete -p murovia-downloader)
function=${registered#*-F }
function=${function%% *}
"$function" murovia-downloader "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
# Readline replaces only what follows the word's last colon.
word=${COMP_LINE##* }
colon=''
[[ $word == *:* ]] && colon=${word%"${word##*:}"}
for reply in "${COMPREPLY[@]}"; do
    printf '%s\n' "$colon$reply"
done
