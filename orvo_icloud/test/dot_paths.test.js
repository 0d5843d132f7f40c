'use strict';
// Paths with "." and ".." components name one item, as a standardised file URL does:
// nothing inside a folder named "folder/.", nothing behind a link named "link/.", and
// nothing outside the item is ever deleted, replaced or written.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const {
  addon, cloudFolder, localFolder, getAttribute, hiddenLeftovers,
} = require('./helpers');

// A folder with a subfolder and a link to a folder outside it that holds a file.
function fixture() {
  const dir = localFolder();
  const outside = localFolder();
  fs.writeFileSync(path.join(outside, 'keep'), 'outside');
  fs.mkdirSync(path.join(dir, 'folder', 'sub'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'folder', 'f'), 'inside');
  fs.symlinkSync(outside, path.join(dir, 'link'));
  return { dir, outside };
}

function outsideIntact(outside) {
  assert.deepEqual(fs.readdirSync(outside), ['keep']);
  assert.equal(fs.readFileSync(path.join(outside, 'keep'), 'utf8'), 'outside');
}

test('remove of a "." or ".." path removes the one item it names', async () => {
  const cases = [
    { spelled: 'folder/.', gone: 'folder', kept: ['link'] },
    { spelled: 'folder/sub/..', gone: 'folder', kept: ['link'] },
    { spelled: 'folder/./sub/../f', gone: 'folder/f', kept: ['folder', 'link'] },
    { spelled: 'link/.', gone: 'link', kept: ['folder'] },  // the link, not its target's content
    { spelled: 'link/./', gone: 'link', kept: ['folder'] },
    { spelled: 'folder/../link/.', gone: 'link', kept: ['folder'] },
  ];
  for (const c of cases) {
    const { dir, outside } = fixture();
    assert.equal(await addon.remove(`${dir}/${c.spelled}`), undefined, c.spelled);
    assert.equal(fs.existsSync(path.join(dir, c.gone)), false, c.spelled);
    for (const name of c.kept) assert.ok(fs.existsSync(path.join(dir, name)), `${c.spelled}: ${name}`);
    outsideIntact(outside);
  }
});

test('writeFile of a "." or ".." path writes the item it names and nothing through a link', async () => {
  const { dir, outside } = fixture();
  await addon.writeFile(`${dir}/folder/sub/../g`, Buffer.from('g'));
  assert.equal(fs.readFileSync(path.join(dir, 'folder', 'g'), 'utf8'), 'g');

  // "link/." names the link: the link is replaced by the file, its target is untouched.
  await addon.writeFile(`${dir}/link/.`, Buffer.from('l'));
  assert.equal(fs.lstatSync(path.join(dir, 'link')).isFile(), true);
  assert.equal(fs.readFileSync(path.join(dir, 'link'), 'utf8'), 'l');
  outsideIntact(outside);

  // A folder is not a file: the write fails and the folder keeps all it holds.
  for (const spelled of ['folder/.', 'folder/sub/..']) {
    await assert.rejects(addon.writeFile(`${dir}/${spelled}`, Buffer.from('x')), spelled);
    assert.deepEqual(fs.readdirSync(path.join(dir, 'folder')).sort(), ['f', 'g', 'sub']);
    assert.deepEqual(hiddenLeftovers(dir), []);
  }
});

test('copyFile with "." and ".." on either side copies the items they name', async () => {
  const { dir, outside } = fixture();
  // Source "folder/." is the folder itself.
  await addon.copyFile(`${dir}/folder/.`, `${dir}/copy/./x/..`);
  assert.deepEqual(fs.readdirSync(path.join(dir, 'copy')).sort(), ['f', 'sub']);

  // Destination "link/." is the link: it is replaced, the folder it pointed to is not
  // written, and no staging item is made there.
  await addon.copyFile(`${dir}/folder/f`, `${dir}/link/.`);
  assert.equal(fs.readFileSync(path.join(dir, 'link'), 'utf8'), 'inside');
  outsideIntact(outside);

  // Destination "folder/sub/.." is the folder: replaced whole by the copy.
  fs.writeFileSync(path.join(dir, 'single'), 'single');
  await addon.copyFile(`${dir}/single`, `${dir}/folder/sub/..`);
  assert.equal(fs.readFileSync(path.join(dir, 'folder'), 'utf8'), 'single');
  assert.deepEqual(hiddenLeftovers(dir), []);
});

test('startDownloading of a "." or ".." path asks for the item it names, never a link\'s target', async () => {
  const dir = await cloudFolder();
  const outside = localFolder();
  fs.symlinkSync(outside, path.join(dir, 'link'));
  fs.mkdirSync(path.join(dir, 'sub'));
  fs.writeFileSync(path.join(dir, '.remote.txt.icloud'), '');

  await addon.startDownloading(`${dir}/sub/../remote.txt/.`);
  assert.equal(getAttribute(path.join(dir, '.remote.txt.icloud'), 'user.cloud.download-requested'), '1');

  // Links carry no user attributes: the request is refused, and the folder the link
  // points to (outside the container) gets nothing.
  await assert.rejects(addon.startDownloading(`${dir}/link/.`));
  assert.equal(getAttribute(outside, 'user.cloud.download-requested'), null);
});

test('a removal that cannot finish fails before anything is deleted', async (t) => {
  const dir = localFolder();
  const tree = path.join(dir, 'tree');
  fs.mkdirSync(path.join(tree, 'a', 'b'), { recursive: true });
  fs.writeFileSync(path.join(tree, 'first'), '1');
  fs.writeFileSync(path.join(tree, 'a', 'b', 'stuck'), 's');
  try {
    execFileSync('chattr', ['+i', path.join(tree, 'a', 'b', 'stuck')], { stdio: 'ignore' });
  } catch {
    t.skip('this file system (or user) cannot mark a file immutable');
    return;
  }
  t.after(() => execFileSync('chattr', ['-i', path.join(tree, 'a', 'b', 'stuck')]));
  for (const spelled of [tree, `${tree}/.`, `${tree}/a/..`]) {
    await assert.rejects(addon.remove(spelled), /couldn't be removed/);
    assert.deepEqual(fs.readdirSync(tree).sort(), ['a', 'first'], spelled);
    assert.equal(fs.readFileSync(path.join(tree, 'a', 'b', 'stuck'), 'utf8'), 's');
  }
});
