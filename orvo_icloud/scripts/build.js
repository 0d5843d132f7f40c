'use strict';
// `npm install` of this package: builds the addon with CMake, offline, into build/.
// Needs cmake, a C++20 compiler and OpenSSL's development files (libssl-dev).
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const build = path.join(root, 'build');

function run(args) {
  execFileSync('cmake', args, { cwd: root, stdio: 'inherit' });
}

try {
  run(['-S', root, '-B', build, '-DCMAKE_BUILD_TYPE=Release', '-DORVO_BUILD_TESTS=OFF']);
  run(['--build', build, '--target', 'orvo_icloud', '-j', String(Math.max(1, require('node:os').cpus().length))]);
} catch (error) {
  console.error('orvo_icloud: building the addon failed:', error.message);
  process.exit(1);
}
if (!fs.existsSync(path.join(build, 'orvo_icloud.node'))) {
  console.error('orvo_icloud: the build finished without build/orvo_icloud.node');
  process.exit(1);
}
