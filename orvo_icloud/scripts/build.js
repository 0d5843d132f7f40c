'use strict';
// `npm run build`: builds the addon from source with CMake, offline, into
// build/orvo_icloud.node, which index.js then prefers to the prebuilt binary. Needs
// cmake, a C++20 compiler, OpenSSL's development files (libssl-dev), and Node-API
// headers: the node-api-headers package where one is installed, else Node's own.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const build = path.join(root, 'build');

function nodeApiHeaders() {
  try {
    return path.join(path.dirname(require.resolve('node-api-headers/package.json', { paths: [root] })),
      'include');
  } catch {
    const own = path.join(path.dirname(process.execPath), '..', 'include', 'node');
    return fs.existsSync(path.join(own, 'node_api.h')) ? own : null;
  }
}

function run(args) {
  execFileSync('cmake', args, { cwd: root, stdio: 'inherit' });
}

const headers = nodeApiHeaders();
try {
  run(['-S', root, '-B', build, '-DCMAKE_BUILD_TYPE=Release', '-DORVO_BUILD_TESTS=OFF',
    ...(headers ? [`-DORVO_NODE_API_INCLUDE_DIR=${headers}`] : [])]);
  run(['--build', build, '--target', 'orvo_icloud', '-j', String(Math.max(1, os.cpus().length))]);
} catch (error) {
  console.error('orvo_icloud: building the addon failed:', error.message);
  process.exit(1);
}
if (!fs.existsSync(path.join(build, 'orvo_icloud.node'))) {
  console.error('orvo_icloud: the build finished without build/orvo_icloud.node');
  process.exit(1);
}
