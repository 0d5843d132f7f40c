'use strict';
// The lock folder is used only where nobody but this user (or root) can change the way to
// it: every folder above it is checked, as ssh checks the folders above its key files.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { addon, localFolder, rejection } = require('./helpers');

test('a runtime folder whose way others could change is refused, touching nothing', async () => {
  const previous = process.env.XDG_RUNTIME_DIR;
  try {
    for (const [what, mode, owner, refused] of [
      ['writable by everyone', 0o777, 0, true],
      ['writable by the group', 0o770, 0, true],
      ['owned by another user', 0o755, 12345, true],
      ['writable by everyone, sticky, like /tmp', 0o1777, 0, false],
      ['private', 0o700, 0, false],
    ]) {
      const above = path.join(localFolder(), 'above');
      fs.mkdirSync(path.join(above, 'run'), { recursive: true, mode: 0o700 });
      fs.chmodSync(above, mode);
      fs.chownSync(above, owner, owner);
      const target = path.join(localFolder(), 'doc');
      process.env.XDG_RUNTIME_DIR = path.join(above, 'run');
      const write = addon.writeFile(target, Buffer.from('new'));
      process.env.XDG_RUNTIME_DIR = previous;
      if (refused) {
        await assert.rejects(write, rejection('io'), what);
        assert.equal(fs.existsSync(target), false, what);
        assert.deepEqual(fs.readdirSync(path.join(above, 'run')), [], what);
      } else {
        await write;
        assert.equal(fs.readFileSync(target, 'utf8'), 'new', what);
      }
    }
  } finally {
    process.env.XDG_RUNTIME_DIR = previous;
  }
});
