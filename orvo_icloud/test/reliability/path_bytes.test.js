'use strict';
// Paths reach the file system as the exact UTF-8 bytes of the JavaScript string (no
// normalisation, non-ASCII folders included), and a path with a NUL character is refused
// before anything is done: the file system would read it only up to the NUL.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadAddon, makeCloudHome, openContainer, sha256Hex } = require('./support');

// The data folder itself has non-ASCII characters, so the root and container paths do too.
makeCloudHome(null, 'données-ü');
const home = process.env.XDG_DATA_HOME;
test.after(() => fs.rmSync(path.dirname(home), { recursive: true, force: true }));
const addon = loadAddon();

function namesIn(dir) {
  return fs.readdirSync(dir, { encoding: 'buffer' }).map((name) => name.toString('hex')).sort();
}

test('non-ASCII paths reach the file system as their exact UTF-8 bytes', async (t) => {
  const container = await openContainer(addon);
  assert.ok(Buffer.from(container, 'utf8').includes(Buffer.from('données-ü', 'utf8')));
  const dir = path.join(container, 'non-ascii');
  const cases = [
    { name: 'café.txt', why: 'precomposed é (NFC)' },
    { name: 'cafe\u0301.txt', why: 'e + combining accent (NFD), a different name' },
    { name: '日本語/ファイル.txt', why: 'three-byte characters, in a new folder' },
    { name: 'emoji 😀.bin', why: 'a four-byte character' },
    { name: 'ünïcødé-dir/ß/Ω.txt', why: 'nested non-ASCII folders' },
  ];
  for (const { name, why } of cases) {
    const file = path.join(dir, name);
    const content = Buffer.from(`content of ${name}`, 'utf8');
    await addon.writeFile(file, content);
    const onDisc = Buffer.from(path.basename(name), 'utf8').toString('hex');
    assert.ok(namesIn(path.dirname(file)).includes(onDisc), `${why}: name bytes on disc`);
    assert.ok(fs.readFileSync(Buffer.from(file, 'utf8')).equals(content), `${why}: content`);
    assert.deepEqual(await addon.readFile(file), content, `${why}: readFile`);
    assert.equal(await addon.sha256(file), sha256Hex(content), `${why}: sha256`);
  }
  // NFC and NFD spellings are two files, each with its own content.
  assert.equal((await addon.readFile(path.join(dir, 'café.txt'))).toString(),
               'content of café.txt');

  const listed = (await addon.list(dir)).map((entry) => entry.path).sort();
  assert.deepEqual(listed, cases.map(({ name }) => path.join(dir, name)).sort());

  const source = path.join(dir, 'emoji 😀.bin');
  const copy = path.join(dir, 'kopie-ö', 'ü.bin');
  await addon.copyFile(source, copy);
  assert.deepEqual(await addon.readFile(copy), await addon.readFile(source));
  assert.deepEqual(fs.readdirSync(path.dirname(copy)), ['ü.bin'], 'no staging file left');
  await addon.remove(copy);
  assert.equal(fs.existsSync(copy), false);
  t.diagnostic(`${cases.length} names written, read, hashed, listed; one copied and removed`);
});

test('a lone surrogate names no file: refused, where UTF-8 would have named the U+FFFD one', async () => {
  const container = await openContainer(addon);
  const dir = path.join(container, 'surrogate');
  await addon.writeFile(path.join(dir, 'x\uFFFDy.txt'), Buffer.from('s'));
  assert.throws(() => addon.writeFile(path.join(dir, 'x\uD800y.txt'), Buffer.from('other')),
    { name: 'TypeError', code: 'ERR_INVALID_ARG', message: 'path must be a string without lone surrogates' });
  assert.deepEqual(namesIn(dir), [Buffer.from('x\uFFFDy.txt', 'utf8').toString('hex')]);
  assert.equal((await addon.readFile(path.join(dir, 'x\uFFFDy.txt'))).toString(), 's');
});

test('a path with a NUL character is refused and nothing is touched', async () => {
  const container = await openContainer(addon);
  const dir = path.join(container, 'nul');
  const file = path.join(dir, 'kept.txt');
  const content = Buffer.from('the folder and this file must stay as they are');
  await addon.writeFile(file, content);
  const other = path.join(container, 'other.txt');
  await addon.writeFile(other, content);

  // Cut at the NUL, "nul/" + "\0x" would name the folder itself and "kept.txt\0..." the
  // file: a copy would replace the folder, a removal delete it, a write land in the file.
  const message = (name) => `${name} must be a string without NUL characters`;
  const refused = (name) => (error) => error instanceof TypeError &&
    error.code === 'ERR_INVALID_ARG' && error.message === message(name);
  const folderNul = `${dir}/\0x`;
  const fileNul = `${file}\0ignored.txt`;
  const calls = [
    ['writeFile folder', () => addon.writeFile(folderNul, content), 'path'],
    ['writeFile file', () => addon.writeFile(fileNul, Buffer.from('other bytes')), 'path'],
    ['copyFile over folder', () => addon.copyFile(other, folderNul), 'destination'],
    ['copyFile from file', () => addon.copyFile(fileNul, path.join(dir, 'copy.txt')), 'source'],
    ['remove folder', () => addon.remove(folderNul), 'path'],
    ['remove file', () => addon.remove(fileNul), 'path'],
    ['readFile', () => addon.readFile(fileNul), 'path'],
    ['sha256', () => addon.sha256(fileNul), 'path'],
    ['startDownloading', () => addon.startDownloading(fileNul), 'path'],
    ['list', () => addon.list(`${dir}\0/other`), 'dir'],
    ['resolveContainer', () => addon.resolveContainer('iCloud~com~orvo~desktop\0x'),
      'containerId'],
  ];
  for (const [what, call, name] of calls) {
    assert.throws(call, refused(name), what);
  }
  assert.deepEqual(await addon.readFile(file), content);
  assert.deepEqual(fs.readdirSync(dir), ['kept.txt']);
  assert.ok(fs.readFileSync(file).equals(content));
});
