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

# npm's own "new version available" notice (five lines, on a machine where npm has not asked the
# registry for its latest version that day) says nothing about the scripts' work. The developer's
# own value wins.
export npm_config_update_notifier=${npm_config_update_notifier:-false}

# Ends the calling script with what to run when the Node.js on PATH is missing or older than
# 20.19, which the web tools need: they would otherwise fail on the first API an older one
# lacks, with nothing saying why.
bml_require_node() {
  local version major minor
  version=$(node --version 2>/dev/null || true)
  version=${version#v}
  IFS=. read -r major minor _ <<<"$version"
  if [[ "$major" =~ ^[0-9]+$ && "$minor" =~ ^[0-9]+$ ]] && ((major > 20 || (major == 20 && minor >= 19))); then
    return 0
  fi
  local found="no Node.js is installed"
  [ -z "$version" ] || found="the Node.js on PATH ($(command -v node)) is $version"
  echo "Node.js 20.19 or newer is needed, and $found. Run scripts/install-deps.sh (as root on" \
    "Debian 12: it installs one into build/node, which the scripts and the npm scripts of web/" \
    "then use), or install Node.js 20.19 or newer yourself, and try again." >&2
  exit 1
}
