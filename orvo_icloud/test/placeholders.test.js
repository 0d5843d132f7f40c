'use strict';
// What stands beside an item: its cloud-only placeholder and a killed writer's temporary
// file go whenever real content is put at the item's path or the item is removed.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { addon, cloudFolder, localFolder } = require('./helpers');

// Ways of putting real content at `target`.
function placings(dir) {
  const source = path.join(dir, '..', `source-${path.basename(dir)}`);
  fs.writeFileSync(source, 'copied');
  return [
    { name: 'writeFile', run: (target) => addon.writeFile(target, Buffer.from('written')) },
    { name: 'copyFile onto a missing file', run: (target) => addon.copyFile(source, target) },
    {
      name: 'copyFile onto an existing file',
      before: (target) => fs.writeFileSync(target, 'older'),
      run: (target) => addon.copyFile(source, target),
    },
  ];
}

test('real content put at a path takes the place of its placeholder', async () => {
  const dir = await cloudFolder();
  for (const placing of placings(dir)) {
    const target = path.join(dir, `${placing.name.replace(/ /g, '-')}.txt`);
    if (placing.before) placing.before(target);
    fs.writeFileSync(path.join(path.dirname(target), `.${path.basename(target)}.icloud`), '');
    await placing.run(target);
    assert.equal(fs.existsSync(path.join(dir, `.${path.basename(target)}.icloud`)), false, placing.name);
    const entries = (await addon.list(dir)).filter((e) => e.path === target);
    assert.equal(entries.length, 1, placing.name);
    assert.equal(entries[0].downloaded, true, placing.name);
  }
});

test('list gives one entry, the real item, for a path that is both a file and a placeholder', async () => {
  const dir = await cloudFolder();
  fs.writeFileSync(path.join(dir, 'both.txt'), 'local');
  fs.writeFileSync(path.join(dir, '.both.txt.icloud'), '');
  fs.writeFileSync(path.join(dir, '.only.txt.icloud'), '');
  const entries = await addon.list(dir);
  assert.deepEqual(entries.map((e) => [path.basename(e.path), e.downloaded, e.size]).sort(),
    [['both.txt', true, 5], ['only.txt', false, 0]]);
});

test('remove of a path leaves neither the item nor its placeholder', async () => {
  const dir = await cloudFolder();
  fs.writeFileSync(path.join(dir, 'both.txt'), 'local');
  fs.writeFileSync(path.join(dir, '.both.txt.icloud'), '');
  fs.writeFileSync(path.join(dir, '.only.txt.icloud'), '');
  await addon.remove(path.join(dir, 'both.txt'));
  await addon.remove(path.join(dir, 'only.txt'));
  assert.deepEqual(fs.readdirSync(dir), []);
  assert.deepEqual(await addon.list(dir), []);
});

test('copyFile onto a name and remove of it clear what a killed writer left', async () => {
  for (const dir of [await cloudFolder(), localFolder()]) {
    const source = path.join(dir, 'source');
    fs.writeFileSync(source, 'source');
    const leftover = (name) => path.join(dir, `.${name}.orvo-tmp`);
    fs.writeFileSync(leftover('copied'), 'half');
    fs.writeFileSync(leftover('replaced'), 'half');
    fs.writeFileSync(path.join(dir, 'replaced'), 'old');
    fs.writeFileSync(leftover('removed'), 'half');
    fs.writeFileSync(path.join(dir, 'removed'), 'old');
    await addon.copyFile(source, path.join(dir, 'copied'));
    await addon.copyFile(source, path.join(dir, 'replaced'));
    await addon.remove(path.join(dir, 'removed'));
    assert.deepEqual(fs.readdirSync(dir).sort(), ['copied', 'replaced', 'source']);
  }
});

test('a leftover that is not a regular file is left alone', async () => {
  const dir = localFolder();
  fs.writeFileSync(path.join(dir, 'source'), 's');
  fs.mkdirSync(path.join(dir, '.odd.orvo-tmp'));
  fs.writeFileSync(path.join(dir, '.odd.orvo-tmp', 'x'), 'x');
  await addon.copyFile(path.join(dir, 'source'), path.join(dir, 'odd'));
  await addon.remove(path.join(dir, 'odd'));
  assert.deepEqual(fs.readdirSync(path.join(dir, '.odd.orvo-tmp')), ['x']);
});
