# Where udev, systemd and systemd-sleep read their files on this system, from their own
# pkg-config files (udev.pc and systemd.pc): /lib/... where the system's packages still use
# the root prefix, /usr/lib/... where it is merged into /usr. Those folders belong to the
# system's prefix (systemd.pc's prefix, /usr). Under any other prefix (/usr/local, a home
# folder) the files go below that prefix, where none of them looks, and configure says so
# and how to choose. Each folder can be named by hand: KESTRUNE_UDEV_RULES_DIR,
# KESTRUNE_SYSTEMD_UNIT_DIR, KESTRUNE_SYSTEM_SLEEP_DIR (empty: as above).
# A build folder configured before the folders came from the system holds the old defaults
# (below the prefix) as if named by hand: they are taken as unset.
foreach(old "KESTRUNE_UDEV_RULES_DIR=lib/udev/rules.d" "KESTRUNE_SYSTEMD_UNIT_DIR=lib/systemd/system"
            "KESTRUNE_SYSTEM_SLEEP_DIR=lib/systemd/system-sleep")
  string(REPLACE "=" ";" old "${old}")
  list(GET old 0 variable)
  list(GET old 1 value)
  get_property(help CACHE ${variable} PROPERTY HELPSTRING)
  if("$CACHE{${variable}}" STREQUAL value AND help MATCHES "^Where [a-z-]+ (rules|units|hooks) are installed$")
    unset(${variable} CACHE)
  endif()
endforeach()
set(KESTRUNE_UDEV_RULES_DIR "" CACHE STRING
    "Where the udev rule is installed (empty: udev's own folder, from udev.pc)")
set(KESTRUNE_SYSTEMD_UNIT_DIR "" CACHE STRING
    "Where the systemd units are installed (empty: systemd's own folder, from systemd.pc)")
set(KESTRUNE_SYSTEM_SLEEP_DIR "" CACHE STRING
    "Where the systemd-sleep hook is installed (empty: systemd's own folder, from systemd.pc)")

find_package(PkgConfig QUIET)
set(system_prefix "")
set(system_udev_dir "")
set(system_unit_dir "")
set(system_sleep_dir "")
if(PKG_CONFIG_FOUND)
  pkg_get_variable(system_prefix systemd prefix)
  pkg_get_variable(system_udev_dir udev udevdir)
  pkg_get_variable(system_unit_dir systemd systemdsystemunitdir)
  # An older systemd.pc has no sleep folder of its own: it is below the util folder.
  pkg_get_variable(system_sleep_dir systemd systemdsleepdir)
  if(NOT system_sleep_dir)
    pkg_get_variable(system_util_dir systemd systemdutildir)
    if(system_util_dir)
      set(system_sleep_dir ${system_util_dir}/system-sleep)
    endif()
  endif()
endif()
if(system_udev_dir)
  set(system_udev_dir ${system_udev_dir}/rules.d)
endif()
get_filename_component(install_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)

set(unread_folders "")
foreach(kind UDEV_RULES SYSTEMD_UNIT SYSTEM_SLEEP)
  set(variable KESTRUNE_${kind}_DIR)
  if(kind STREQUAL "UDEV_RULES")
    set(system_folder "${system_udev_dir}")
    set(below_prefix lib/udev/rules.d)
    set(reader "udev")
    set(query "pkg-config --variable=udevdir udev")
  elseif(kind STREQUAL "SYSTEMD_UNIT")
    set(system_folder "${system_unit_dir}")
    set(below_prefix lib/systemd/system)
    set(reader "systemd")
    set(query "pkg-config --variable=systemdsystemunitdir systemd")
  else()
    set(system_folder "${system_sleep_dir}")
    set(below_prefix lib/systemd/system-sleep)
    set(reader "systemd-sleep")
    set(query "pkg-config --variable=systemdutildir systemd")
  endif()
  if(NOT ${variable} STREQUAL "")
    # Named by hand: taken as it is.
  elseif(system_folder AND install_prefix STREQUAL system_prefix)
    set(${variable} ${system_folder})
  else()
    set(${variable} ${below_prefix})
    if(system_folder)
      set(why "${reader} reads ${system_folder}, for the prefix ${system_prefix}")
    else()
      set(why "${reader}'s folder is unknown: ${query} finds nothing")
    endif()
    string(APPEND unread_folders "\n  ${variable}: ${install_prefix}/${below_prefix}; ${why}")
  endif()
endforeach()

if(unread_folders)
  message(WARNING "kestrune-apply's udev rule, systemd units and sleep hook go where udev, "
    "systemd and systemd-sleep may not look:${unread_folders}\n"
    "Installed so, nothing may run kestrune-apply: the levels of kestrune.conf would not be "
    "set at boot, on hotplug, after a resume or when the file is saved. Configure with the "
    "system's prefix (-DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_SYSCONFDIR=/etc) to take the "
    "system's folders, or name "
    "each folder, e.g. -DKESTRUNE_UDEV_RULES_DIR=$(pkg-config --variable=udevdir udev)/rules.d "
    "-DKESTRUNE_SYSTEMD_UNIT_DIR=$(pkg-config --variable=systemdsystemunitdir systemd) "
    "-DKESTRUNE_SYSTEM_SLEEP_DIR=$(pkg-config --variable=systemdutildir systemd)/system-sleep "
    "(pkg-config finds them in pkgconf and systemd's development files: systemd-dev, or "
    "udev and systemd before Debian 13).")
endif()
message(STATUS "udev rule: ${KESTRUNE_UDEV_RULES_DIR}; systemd units: "
  "${KESTRUNE_SYSTEMD_UNIT_DIR}; sleep hook: ${KESTRUNE_SYSTEM_SLEEP_DIR}")
