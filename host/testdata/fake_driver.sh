#!/bin/sh
# Stands in for the executable in Store tests: started as
# `fake_driver.sh --driver NAME ARGS...`, it behaves as NAME says.
# The root driver's behaviour comes from FAKE_ROOT (the host's environment).

# Replies to every range request with base64 of "child:offset:length".
serve() {
  while IFS= read -r line; do
    child=
    case "$line" in *'"child":"'*) child=${line#*\"child\":\"}; child=${child%%\"*} ;; esac
    off=${line#*\"offset\":}; off=${off%%[,\}]*}
    len=${line#*\"length\":}; len=${len%%[,\}]*}
    text="$child:$off:$len"
    printf '{"data":"%s","size":%d}\n' "$(printf '%s' "$text" | base64 -w0)" "${#text}"
  done
}

# Asks for a document range and prints the decoded reply; the request goes to
# fd 3, the real stdout, since callers capture what fetch prints.
exec 3>&1
fetch() {
  printf '{"cmd":"range","offset":%s,"length":%s}\n' "$1" "$2" >&3
  IFS= read -r reply || exit 0
  printf '%s' "$reply" | sed -n 's/.*"data":"\([^"]*\)".*/\1/p' | base64 -d
}

# One text row named "x".
list_x() { echo '{"resources":[{"name":"x","kind":"text","size":1}]}'; }

# Answers every request with the same reply, after an optional pause.
answer() {
  while IFS= read -r line; do
    [ -n "$2" ] && sleep "$2"
    printf '%s\n' "$1"
  done
}

mode="$2"
[ "$mode" = root_driver ] && mode="${FAKE_ROOT:-empty}"
case "$mode" in
  empty) echo '{"resources":null}'; cat >/dev/null ;;
  empty_list) echo '{"resources":[]}'; cat >/dev/null ;;
  error_row) echo '{"resources":[{"name":"cannot list","kind":"error","size":0}]}'; cat >/dev/null ;;
  args) shift; printf '{"resources":[{"name":"%s","kind":"kv","size":0}]}\n' "$*"; cat >/dev/null ;;
  rows)
    # a "handle" from a driver is dropped; two rows may share a name
    echo '{"resources":[{"name":"a.txt","kind":"text","size":3,"handle":"bogus"},{"name":"a.txt","kind":"file","size":-1},{"name":"dir","kind":"directory","size":0}]}'
    serve ;;
  rows_again)
    # the rows of "rows" as the directory may change: one gone, one grown, one new
    echo '{"resources":[{"name":"dir","kind":"directory","size":0},{"name":"a.txt","kind":"text","size":5},{"name":"new","kind":"text","size":1}]}'
    serve ;;
  echo_doc)
    # ignored before the listing: a cmd that is not exactly "range", and another cmd
    echo '{"cmd":"Range","offset":0,"length":-1}'
    echo '{"cmd":"other"}'
    whole=$(fetch 0 -1)
    part=$(fetch 2 3)
    printf '{"resources":[{"name":"%s","kind":"kv","size":0},{"name":"%s","kind":"kv","size":0}]}\n' "$whole" "$part"
    serve ;;
  doc_size)
    # lists the byte count of its document, read as one line (a shell's read
    # takes a long one a byte at a time)
    echo '{"cmd":"range","offset":0,"length":-1}'
    n=$(head -n 1 | cut -d'"' -f4 | base64 -d | wc -c)
    printf '{"resources":[{"name":"%s","kind":"kv","size":0}]}\n' "$n"
    cat >/dev/null ;;
  late_doc)
    # asks for its document only once the file FAKE_GATE names exists (when
    # set), so that a test can act while the load is midway
    if [ -n "$FAKE_GATE" ]; then while [ ! -e "$FAKE_GATE" ]; do sleep 0.01; done; fi
    whole=$(fetch 0 -1)
    printf '{"resources":[{"name":"%s","kind":"text","size":0}]}\n' "$whole"
    serve ;;
  root_asks)
    got=$(fetch 0 -1)
    printf '{"resources":[{"name":"[%s]","kind":"kv","size":0}]}\n' "$got"
    cat >/dev/null ;;
  busy_listing)
    # works for 2 s in a program of its own, silent, then lists; "midway" says
    # the first half of its listing before the work
    [ "$3" = midway ] && printf '{"resources":['
    timeout 2 sh -c 'while :; do :; done'
    [ "$3" = midway ] && echo '{"name":"x","kind":"text","size":1}]}' || list_x
    cat >/dev/null ;;
  stuck_listing)
    # waits without working until its input ends (for a minute at most), then
    # lists; "midway" as above
    [ "$3" = midway ] && printf '{"resources":['
    timeout 60 cat >/dev/null
    [ "$3" = midway ] && echo '{"name":"x","kind":"text","size":1}]}' || list_x
    cat >/dev/null ;;
  exit_early) exit 0 ;;
  ask_then_exit) fetch 0 -1 >/dev/null; exit 0 ;;
  cut_off) printf '{"cmd":"ra'; exit 0 ;;
  bad_type) echo '{"cmd":"range","offset":1.5,"length":-1}'; cat >/dev/null ;;
  list_then_exit) echo '{"resources":[{"name":"gone","kind":"text","size":1}]}' ;;
  size0) list_x; answer '{"data":"aGk=","size":0}' ;;
  bad_b64) list_x; answer '{"data":"!!!!","size":3}' ;;
  escaped) list_x; answer '{"Data":"aGk\u003d","size":2}' ;;
  data_number) list_x; answer '{"data":5,"size":1}' ;;
  slow) list_x; answer '{"data":"aGk=","size":2}' 0.2 ;;
  flood) list_x; yes ;;
  mute)
    # takes one request, creates the file its argument names (if any), and never answers
    list_x; read -r line; [ -z "$3" ] || : >"$3"; exec cat >/dev/null ;;
  deaf) list_x; exec sleep 1000 ;;  # never looks at its input, so never sees it end
  long_reply)
    # "x" serves 600000 zero bytes; "cut" ends its reply midway and exits;
    # "bad" breaks its base64 midway and still ends the reply, in step;
    # "longer" serves 16 MiB, more than a download reads ahead
    echo '{"resources":[{"name":"x","kind":"file","size":-1},{"name":"cut","kind":"file","size":-1},{"name":"bad","kind":"file","size":-1},{"name":"longer","kind":"file","size":-1}]}'
    b64=$(head -c 600000 /dev/zero | base64 -w0)
    while IFS= read -r line; do
      case "$line" in
        *'"child":"cut"'*) printf '{"data":"%s' "$b64"; exit 0 ;;
        *'"child":"longer"'*)
          printf '{"data":"'; head -c 16777216 /dev/zero | base64 -w0; printf '","size":16777216}\n' ;;
        *'"child":"bad"'*) printf '{"data":"%s!!!!%s","size":1200000}\n' "$b64" "$b64" ;;
        *) printf '{"data":"%s","size":600000}\n' "$b64" ;;
      esac
    done ;;
  ranged)
    # "x" serves FAKE_BYTES (default 5 MiB) of a repeating text by range, its
    # size not listed; each reply names the version "v1", or with
    # FAKE_VERSION=each a new version per reply, and the row's length
    # FAKE_TOTAL when set; the requests go to FAKE_LOG
    echo '{"resources":[{"name":"x","kind":"file","size":-1}]}'
    total=${FAKE_BYTES:-5242880}; n=0
    while IFS= read -r line; do
      [ -z "$FAKE_LOG" ] || printf '%s\n' "$line" >>"$FAKE_LOG"
      off=${line#*\"offset\":}; off=${off%%[,\}]*}
      len=${line#*\"length\":}; len=${len%%[,\}]*}
      n=$((n + 1)); version=v1; [ "$FAKE_VERSION" = each ] && version=v$n
      [ "$len" -lt 0 ] && len=$total
      b64=$(yes 0123456789abcdef | head -c "$total" | tail -c +$((off + 1)) | head -c "$len" | base64 -w0)
      printf '{"data":"%s","size":%d,"version":"%s"%s}\n' "$b64" "$(printf '%s' "$b64" | base64 -d | wc -c)" "$version" "${FAKE_TOTAL:+,\"total\":$FAKE_TOTAL}"
    done ;;
  failing)
    # a driver that cannot read the row: an empty reply with its reason
    list_x; answer '{"data":"","size":0,"error":"open x: permission denied"}' ;;
  sip)
    # asks for its document, then takes it in slowly until it ends; creates
    # the file its argument names (if any) once the first piece has come
    echo '{"cmd":"range","offset":0,"length":-1}'
    while [ "$(head -c 65536 | wc -c)" -gt 0 ]; do [ -z "$3" ] || : >"$3"; sleep 0.05; done ;;
  nibble)
    # asks for its document, takes its first 64 KiB, marks that beside
    # $FAKE_GATE and reads no more until that file exists (or this shell has
    # gone); then lists the document's byte count
    echo '{"cmd":"range","offset":0,"length":-1}'
    n=$({ head -c 65536; : >"$FAKE_GATE.took"
          while [ ! -e "$FAKE_GATE" ] && kill -0 $$ 2>/dev/null; do sleep 0.01; done
          head -n 1; } | cut -d'"' -f4 | base64 -d | wc -c)
    printf '{"resources":[{"name":"%s","kind":"kv","size":0}]}\n' "$n"
    cat >/dev/null ;;
  gated)
    # marks its start beside $FAKE_GATE, then holds its load until that file exists
    : >"$FAKE_GATE.started"
    while [ ! -e "$FAKE_GATE" ]; do sleep 0.02; done
    list_x; cat >/dev/null ;;
  marked) : >"$FAKE_GATE.marked"; list_x; cat >/dev/null ;;
  many_rows)
    i=0; sep=
    printf '{"resources":['
    while [ $i -lt 100 ]; do printf '%s{"name":"row%d","kind":"kv","size":0}' "$sep" $i; sep=,; i=$((i + 1)); done
    echo ']}'; cat >/dev/null ;;
  big_listing)
    # 20000 rows, a reply far larger than one piece; some names need escapes
    # (and so leave the compact form), one is not ASCII, one is empty
    awk 'BEGIN {
      printf "{\"resources\":["
      for (i = 0; i < 20000; i++) {
        if (i) printf ","
        if (i % 997 == 5) printf "{\"name\":\"a\\u003cb\\\\%d\",\"kind\":\"kv\",\"size\":-%d}", i, i
        else if (i == 7) printf "{\"name\":\"caf\303\251\",\"kind\":\"text\",\"size\":9223372036854775807}"
        else if (i == 8) printf "{\"name\":\"\",\"kind\":\"\",\"size\":0}"
        else printf "{\"name\":\"[%d]\",\"kind\":\"json\",\"size\":%d}", i, i % 200
      }
      print "]}"
    }'
    cat >/dev/null ;;
  env) printf '{"resources":[{"name":"%s","kind":"kv","size":0}]}\n' "$FAKE_ENV_PROBE"; cat >/dev/null ;;
  *) exit 0 ;;
esac
