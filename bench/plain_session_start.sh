#!/bin/sh
# The yardstick of session_start.sh: the agent's docker and ssh commands for one session start,
# run by a plain shell script. Prints the container id and the tunnel's process id.
# Arguments: image directory, tag, container name, host port, relay port, relay destination;
# the session password comes in SESSION_PASSWORD (printf is built in, so it is on no command line).
set -u
directory=$1 tag=$2 name=$3 port=$4 relay_port=$5 destination=$6

docker build -t "$tag" "$directory" >/dev/null || docker build -t "$tag" "$directory" >/dev/null
docker rm -f "$name" >/dev/null 2>&1
id=$(docker run -d -p "$port:22" --name "$name" "$tag") || exit 1
printf 'kestuser:%s\n' "$SESSION_PASSWORD" | docker exec -i "$id" chpasswd
ssh -N -R "$relay_port:127.0.0.1:$port" -- "$destination" </dev/null >/dev/null 2>&1 &
echo "$id $!"
