# shellcheck shell=bash
# Sourced by the scripts after they set $root: the Node.js and npm that scripts/install-deps.sh
# installs into build/node (where the machine's Node.js is missing or older than 20.19) come
# first on PATH. Before that install, and where it was never needed, the folder is not there
# and the machine's own are used.
bml_node_bin="$root/build/node/node_modules/.bin"
case ":$PATH:" in
  *":$bml_node_bin:"*) ;;
  *) export PATH="$bml_node_bin:$PATH" ;;
esac

# The official Node.js build trusts only the authorities compiled into it, not the system's list
# (where a network's own authority is added with update-ca-certificates): the system's bundle is
# added to them where it exists, unless the developer named a file of their own.
if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -r /etc/ssl/certs/ca-certificates.crt ]; then
  export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
fi
