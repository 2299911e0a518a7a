#!/bin/busybox sh
# shellcheck shell=dash
# /init of the test machine: loads the drivers, mounts the host's root read-only with the
# machine's own /dev, /proc, /sys and /tmp over it, and runs the session there. The machine
# powers off when the session ends.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

# In the order each module's depends= gives; the kernel has no modprobe to ask here.
while read -r module options; do
    # shellcheck disable=SC2086  # the options are separate words
    insmod "/modules/$module.ko" $options || echo "guest: insmod $module failed"
done < /modules/order

# The console is virtio's, there only once its module is in.
[ -c /dev/hvc0 ] && exec > /dev/hvc0 2>&1 < /dev/null

session=""
keep=""
# shellcheck disable=SC2013  # the command line is words, not lines
for word in $(cat /proc/cmdline); do
    case "$word" in
        vintrala.session=*) session=${word#vintrala.session=} ;;
        vintrala.keep=*) keep=${word#vintrala.keep=} ;;
    esac
done

mkdir -p /host
if mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose hostroot /host; then
    # The checkout and the build may lie under /tmp or /run, which the machine's own folders
    # cover: they are set aside first and put back on top.
    covered() {
        for path in $(echo "$keep" | tr ',' ' '); do
            case "$path" in /tmp/* | /run/*) echo "$path" ;; esac
        done
    }
    kept=0
    for path in $(covered); do
        kept=$((kept + 1))
        mkdir -p "/kept/$kept"
        mount -o bind "/host$path" "/kept/$kept"
    done
    # The machine's own nodes, never the host's: everything under these is the guest's.
    mount -t devtmpfs devtmpfs /host/dev
    mount -t proc proc /host/proc
    mount -t sysfs sysfs /host/sys
    mount -t tmpfs tmpfs /host/tmp
    mount -t tmpfs tmpfs /host/run
    kept=0
    for path in $(covered); do
        kept=$((kept + 1))
        mkdir -p "/host$path"
        mount -o bind "/kept/$kept" "/host$path"
    done
    mkdir -p /host/dev/shm /host/dev/pts
    mount -t tmpfs tmpfs /host/dev/shm
    mount -t devpts devpts /host/dev/pts
    chroot /host /bin/sh "$session" || echo "guest: the session ended with $?"
else
    echo "guest: the host's root could not be mounted"
fi
sync
poweroff -f
