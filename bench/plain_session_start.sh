#!/bin/sh
# The yardstick of session_start.sh: the agent's docker and ssh commands for one session start,
# run by a plain shell script. Prints the container id and the tunnel's process id.
# Arguments: image directory, tag, container name, host port, relay port, relay destination;
# the session password comes in SESSION_PASSWORD (printf is built in, so it is on no command line).
set -u
directory=$1 tag=$2 name=$3 port=$4 relay_port=$5 destination=$6

docker build -t "$tag" "$directory" >/dev/null || docker build -t "$tag" "$directory" >/dev/null
docker rm -f "$name" >/dev/null 2>&1
id=$(docker run -d --pull=never -p "127.0.0.1:$port:22" --name "$name" "$tag") || exit 1
printf 'kestuser:%s\n' "$SESSION_PASSWORD" | docker exec -i "$id" chpasswd
log=$(mktemp)
ssh -N -o BatchMode=yes -o ExitOnForwardFailure=yes -o ServerAliveInterval=15 \
    -o ServerAliveCountMax=3 -o StrictHostKeyChecking=accept-new -o LogLevel=DEBUG1 -E "$log" \
    -R "$relay_port:127.0.0.1:$port" -- "$destination" </dev/null >/dev/null 2>&1 &
tunnel=$!
# As the agent does: wait until the relay took up the forward or ssh ended, at most 10 s.
tries=0
while kill -0 "$tunnel" 2>/dev/null && [ "$tries" -lt 400 ] &&
    ! grep -q 'remote forward success for: listen' "$log"; do
    sleep 0.025
    tries=$((tries + 1))
done
rm -f "$log"
echo "$id $tunnel"
