# Sourced: configures notify for the demo. Needs $bin (the programs),
# $QUILLON_HOME and $XDG_CONFIG_HOME set; arguments: BBS_ADDRESS SMTP_PORT.
#   configure_demo_notify 127.0.0.1:4632 2525
configure_demo_notify() {
  local bbs_address="$1" smtp_port="$2"
  local settings=(
    Setup/WChostname="$bbs_address"
    Setup/MailHost=127.0.0.1 Setup/MailPort="$smtp_port" Setup/MailSecurity=none
    Setup/From="Quillon Demo BBS" Setup/MailFromAddress=notify@demo.example
    Setup/AdminEmail=sysop@demo.example
    Setup/Subject="You have new mail on the Quillon Demo BBS"
    Setup/DataPath=notify.mdb Setup/NInterval=1 Setup/Numerics=1
    Setup/UseMail=1 Setup/MailTo="Quillon Notify"
    Setup/MailForward=1 Setup/MailNotify=1
    Setup/Pager=1 Setup/PgSubject="HIT ME!!" Setup/PgEmail=pager@demo.example
    Setup/ScanForActivity=1
  )
  "$bin/notify" "${settings[@]/#/--set=}" >/dev/null
  # A password goes in on standard input, as the README tells operators to.
  printf 'BRAMBLE\n' | "$bin/notify" --set Setup/MailPasswd=- >/dev/null
  [ -s "$QUILLON_HOME/message.txt" ] ||
    printf 'Log in to read it.\r\n-- the Quillon Demo BBS\r\n' >"$QUILLON_HOME/message.txt"
}

# Sourced: without a runtime directory of the session (cron, su, a container)
# the demo's programs get one of their own, private as a runtime directory must
# be, and the same for every run, so that they all see one notify's lock.
#   use_demo_runtime_dir DEMO_DIR
use_demo_runtime_dir() {
  [ -n "${XDG_RUNTIME_DIR:-}" ] && return 0
  export XDG_RUNTIME_DIR="$1/run"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}
