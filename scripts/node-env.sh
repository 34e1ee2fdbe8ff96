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
