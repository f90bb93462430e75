#!/bin/busybox sh
# shellcheck shell=dash
# The guest's init (PID 1): loads the disk drivers, waits for the disks, runs each step of
# /vm/steps.sh and powers off. Everything it reports goes to the second serial port as lines
# that guest_results.py reads: "@@drive NAME SERIAL", "@@fatal TEXT", and per step
# "@@step N RC CENTISECONDS NAME", "@@out", base64 stdout, "@@err", base64 stderr, "@@end".
# /vm/config (written per boot) sets DISKS, the number of disks to wait for, and
# SKIP_MODULES, the drivers of controllers that have no disk in this boot.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
stty -F /dev/ttyS1 raw -echo 2>/dev/null
exec 3>/dev/ttyS1
fatal() { echo "@@fatal $*" >&3; poweroff -f; }
# shellcheck source=/dev/null
. /vm/config
while read -r m; do
  case " $SKIP_MODULES " in *" $m "*) continue ;; esac
  insmod "/lib/modules/$m.ko" 2>/dev/null || fatal "insmod $m"
done </lib/modules/load-order
disks() { n=0; for d in /sys/block/sd*; do [ -e "$d" ] && n=$((n+1)); done; echo $n; }
waited=0
while [ "$(disks)" -lt "$DISKS" ]; do
  [ $waited -ge 600 ] && fatal "only $(disks) of $DISKS disks appeared"
  sleep 0.1; waited=$((waited+1))
done
# The name (sdX) and the drive number (0 for sda) of the disk with serial $1, for steps.
serial_of() { tail -c +5 "$1/device/vpd_pg80" 2>/dev/null | tr -d '\000 '; }
drive_name() {
  for d in /sys/block/sd*; do [ "$(serial_of "$d")" = "$1" ] && { echo "${d##*/}"; return; }; done
  echo "no-disk-$1"
}
drive_number() {
  n=0; name=$(drive_name "$1")
  for letter in a b c d e f g h i j k l m n o p q r s t u v w x y z; do
    [ "$name" = "sd$letter" ] && { echo $n; return; }; n=$((n+1))
  done
  echo "no-disk-$1"
}
# Which disk each name got: the kernel names them in the order their probes finish.
for d in /sys/block/sd*; do
  echo "@@drive ${d##*/} $(serial_of "$d")" >&3
done
# A marker byte on the parallel port (data register 0x378 = 888) lands in QEMU's trace
# between the disk commands: the step's number before it, 0 after it.
# shellcheck disable=SC2059  # the byte is an octal escape built for printf on purpose
mark() { printf "\\$(printf %o "$1")" | dd of=/dev/port bs=1 seek=888 count=1 conv=notrunc 2>/dev/null; }
uptime_cs() { read -r up _ </proc/uptime; echo $(( ${up%.*} * 100 + 1${up#*.} - 100 )); }
i=0
step() {
  i=$((i+1)); name=$1; shift
  start=$(uptime_cs); mark $i
  "$@" >/tmp/out 2>/tmp/err </dev/null; rc=$?
  mark 0; end=$(uptime_cs)
  { echo "@@step $i $rc $((end-start)) $name"; echo "@@out"; base64 /tmp/out
    echo "@@err"; base64 /tmp/err; echo "@@end"; } >&3
}
# shellcheck source=/dev/null
. /vm/steps.sh
echo "@@done" >&3
poweroff -f
