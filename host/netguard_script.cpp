/*
 * Holds the firewall helper script as text so that it can be written into the helper's image. The
 * C++ side only hands out the text, and the script does all the work when it is run. It takes one
 * of three modes: install, verify or remove. It also takes our chain, the engine's hook chain, the
 * session bridge and optional resolvers. Install and verify share the same rule lists, produced by
 * forward_rules and input_rules, so a check always compares against exactly what was installed for
 * the same arguments.
 */
#include "host/session_network.h"

// The helper's script, put into its image. Kept as one literal so that the program carries it.
namespace kestrova::host {

// Returns a pointer to a string literal, which has static storage, so callers may keep it for the
// whole program and must not free it.
const char* netguard_script() {
    // Install loads both chains in one iptables-restore --noflush transaction, which creates or
    // empties only those chains. hook_first then inserts each jump at position 1 and deletes other
    // copies from the highest number down, so no deletion shifts a number still pending. Install
    // ends with verify, which checks three things: each jump sits first exactly once, each chain
    // holds exactly the expected number of rules, and every expected rule is present. Remove
    // deletes the jumps highest-first, then flushes and deletes both chains, ignoring errors.
    return R"netguard(#!/bin/sh
# Runs in a short-lived container in the engine host's network namespace and fences the session
# network in: traffic from its bridge to private, link-local, multicast and reserved ranges is
# dropped on the way through (FORWARD, from the engine's DOCKER-USER chain), and every new
# connection to the host itself (INPUT) too, except DNS to the allowed resolvers.
#
#   kestrova-netguard install|verify|remove CHAIN HOOK IFACE [RESOLVER...]
#
# CHAIN is ours (CHAIN-IN for INPUT), HOOK the engine's chain called from FORWARD (DOCKER-USER),
# IFACE the session bridge. Without RESOLVER, the nameservers of this container's resolv.conf
# (the engine host's own) are allowed. One line on standard error says why when it fails.
set -u

fail() {
    echo "$*" >&2
    exit 1
}

[ $# -ge 4 ] || fail "usage: kestrova-netguard install|verify|remove CHAIN HOOK IFACE [RESOLVER...]"
mode=$1 chain=$2 hook=$3 iface=$4
shift 4
in_chain="$chain-IN"
if [ $# -eq 0 ]; then
    # Loopback resolvers cannot be reached from a container anyway.
    set -- $(awk '$1 == "nameserver" && $2 ~ /^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$/ && $2 !~ /^127\./ { print $2 }' /etc/resolv.conf)
fi

# The firewall backend that the engine itself uses: the one where its hook chain exists. The
# legacy one is asked only when nftables has no such chain, since asking loads its tables.
ipt=
for candidate in iptables-nft iptables-legacy; do
    if "$candidate" -w -S "$hook" >/dev/null 2>&1; then
        ipt=$candidate
        break
    fi
done
[ -n "$ipt" ] || fail "the engine's firewall has no $hook chain (is the engine's iptables support off?)"

forward_rules() {
    echo "-m conntrack --ctstate RELATED,ESTABLISHED -j RETURN"
    for resolver in "$@"; do
        echo "-d $resolver/32 -p udp -m udp --dport 53 -j RETURN"
        echo "-d $resolver/32 -p tcp -m tcp --dport 53 -j RETURN"
    done
    for network in 0.0.0.0/8 10.0.0.0/8 100.64.0.0/10 127.0.0.0/8 169.254.0.0/16 \
        172.16.0.0/12 192.168.0.0/16 224.0.0.0/4 240.0.0.0/4; do
        echo "-d $network -j DROP"
    done
}

input_rules() {
    echo "-m conntrack --ctstate RELATED,ESTABLISHED -j RETURN"
    for resolver in "$@"; do
        echo "-d $resolver/32 -p udp -m udp --dport 53 -j RETURN"
        echo "-d $resolver/32 -p tcp -m tcp --dport 53 -j RETURN"
    done
    echo "-j DROP"
}

# The rule numbers of `rule` in `base` (1 = first).
positions() {
    base=$1
    shift
    "$ipt" -w -S "$base" | awk -v rule="-A $base $*" 'NR > 1 && $0 == rule { print NR - 1 }'
}

# `rule` exactly once, as the first rule of `base`.
hook_first() {
    base=$1
    shift
    [ "$(positions "$base" "$@")" = 1 ] && return 0
    "$ipt" -w -I "$base" 1 "$@" || fail "cannot add the jump to $base"
    for number in $(positions "$base" "$@" | sort -rn); do
        [ "$number" = 1 ] || "$ipt" -w -D "$base" "$number"
    done
}

check_chain() {
    name=$1 rules=$2
    "$ipt" -w -S "$name" >/dev/null 2>&1 || fail "the chain $name is missing"
    expected=$(printf '%s\n' "$rules" | grep -c .)
    present=$("$ipt" -w -S "$name" | grep -c "^-A $name ")
    [ "$expected" = "$present" ] || fail "the chain $name holds $present rules instead of $expected"
    printf '%s\n' "$rules" | while read -r rule; do
        # shellcheck disable=SC2086
        "$ipt" -w -C "$name" $rule 2>/dev/null || fail "the chain $name lacks: $rule"
    done || exit 1
}

verify() {
    [ "$(positions FORWARD -j "$hook")" = 1 ] ||
        fail "FORWARD does not call $hook first (the engine may have restarted)"
    [ "$(positions "$hook" -i "$iface" -j "$chain")" = 1 ] ||
        fail "$hook does not send the session bridge $iface to $chain first"
    [ "$(positions INPUT -i "$iface" -j "$in_chain")" = 1 ] ||
        fail "INPUT does not send the session bridge $iface to $in_chain first"
    check_chain "$chain" "$(forward_rules "$@")"
    check_chain "$in_chain" "$(input_rules "$@")"
}

case "$mode" in
install)
    # One transaction: the chains are created or emptied and filled at once, never seen half-full.
    {
        echo "*filter"
        echo ":$chain - [0:0]"
        echo ":$in_chain - [0:0]"
        forward_rules "$@" | sed "s|^|-A $chain |"
        input_rules "$@" | sed "s|^|-A $in_chain |"
        echo "COMMIT"
    } | "$ipt-restore" -w --noflush || fail "$ipt-restore refused the session rules"
    hook_first FORWARD -j "$hook"
    hook_first "$hook" -i "$iface" -j "$chain"
    hook_first INPUT -i "$iface" -j "$in_chain"
    verify "$@"
    ;;
verify)
    verify "$@"
    ;;
remove)
    for number in $(positions "$hook" -i "$iface" -j "$chain" | sort -rn); do
        "$ipt" -w -D "$hook" "$number"
    done
    for number in $(positions INPUT -i "$iface" -j "$in_chain" | sort -rn); do
        "$ipt" -w -D INPUT "$number"
    done
    for name in "$chain" "$in_chain"; do
        "$ipt" -w -F "$name" 2>/dev/null
        "$ipt" -w -X "$name" 2>/dev/null
    done
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
)netguard";
}

}  // namespace kestrova::host
