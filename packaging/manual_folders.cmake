# cmake -P: copies a manual page, writing in the folders this build installs to in place of
# the ones the page names (the usual ones of a system merged into /usr).
#   -DINPUT=page -DOUTPUT=copy -DUDEV_RULES_DIR= -DSYSTEMD_UNIT_DIR= -DSYSTEM_SLEEP_DIR=
file(READ "${INPUT}" page)
foreach(pair "/usr/lib/udev/rules.d;${UDEV_RULES_DIR}"
             "/usr/lib/systemd/system\\-sleep;${SYSTEM_SLEEP_DIR}"
             "/usr/lib/systemd/system/;${SYSTEMD_UNIT_DIR}/")
  list(GET pair 0 named)
  list(GET pair 1 chosen)
  # A hyphen in a manual page is written \-.
  string(REPLACE "-" "\\-" chosen "${chosen}")
  string(REPLACE "${named}" "${chosen}" page "${page}")
endforeach()
file(WRITE "${OUTPUT}" "${page}")
