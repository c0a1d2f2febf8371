// libKorviAX on the real X11 desktop from Node.js through its binding, as the host
// calls it: the GTK test application's selection read, replaced, and its
// clipboard left as it was.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { load as loadLibrary } from '../../../bindings/node/index.js';

// The host's own binding, its typed functions.
const kr = loadLibrary(process.env.KORVI_AX_LIBRARY);

// The application: commands in, lines out.
const app = spawn('/usr/bin/python3', [process.env.KORVI_TESTAPP], {
  env: { ...process.env, GDK_BACKEND: 'x11' },
  stdio: ['pipe', 'pipe', 'inherit'],
});
const lines = [];
let waiters = [];
createInterface({ input: app.stdout }).on('line', (line) => {
  lines.push(line);
  waiters = waiters.filter((w) => !(line.startsWith(w.prefix) && (w.resolve(line), true)));
});
function next(prefix, ms = 10000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no line ${prefix}`)), ms);
    waiters.push({ prefix, resolve: (line) => { clearTimeout(timer); resolve(line); } });
  });
}
async function command(line) {
  const answer = next(`OK ${line.split(' ')[0]}`);
  app.stdin.write(line + '\n');
  const got = await answer;
  const rest = got.slice(4 + line.split(' ')[0].length);
  return rest ? JSON.parse(rest) : null;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

after(() => app.kill());

function selectionText() {
  const { ok, document } = kr.copySelectionJson();
  assert.equal(ok, true);
  return document.text;
}

test('selection read, replaced, and pasted on the real desktop', async () => {
  await next('READY', 20000);
  assert.equal(kr.axTrusted(), true);
  await command('focus plain');
  await sleep(150);
  await command(`set plain ${JSON.stringify('Bonjour 😀 le monde')}`);
  await command('select plain 8 18');
  assert.equal(selectionText(), '😀 le monde');

  assert.equal(kr.replaceSelection('🎉 world'), true);
  assert.deepEqual(await command('report plain'), { text: 'Bonjour 🎉 world', selection: [15, 15] });

  await command(`own ${JSON.stringify({ UTF8_STRING: Buffer.from('kept').toString('base64') })}`);
  assert.equal(kr.pasteText('!'), true);
  assert.equal((await command('report plain')).text, 'Bonjour 🎉 world!');
  assert.equal((await command('read UTF8_STRING')).length, 4);
});
