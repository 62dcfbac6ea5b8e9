// Cross-checks our ML-DSA-87 (through interop_tool) with @noble/post-quantum:
// keys and signatures made by either side verify on the other, and a
// tampered signature fails on both. Exits 77 (skipped) when the package is
// not installed: run `npm ci` in this folder first.
// Usage: node interop.mjs [EMULATOR...] PATH_TO_INTEROP_TOOL  (an emulator such
// as wine64 runs a cross-built tool)
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';

const SKIP = 77;
let ml_dsa87;
try {
  ({ ml_dsa87 } = await import('@noble/post-quantum/ml-dsa.js'));
} catch {
  console.log('SKIP: @noble/post-quantum is not installed (npm ci in pqsig/tests/interop)');
  process.exit(SKIP);
}

const [tool, ...toolArguments] = process.argv.slice(2);
const hex = (bytes) => Buffer.from(bytes).toString('hex');
const unhex = (text) => new Uint8Array(Buffer.from(text, 'hex'));

function ours(command, inputs = []) {
  const run = spawnSync(tool, [...toolArguments, command], { input: inputs.map(hex).join('\n') + '\n', encoding: 'utf8' });
  if (run.status === SKIP) {
    console.log(`SKIP: ${run.stderr.trim()}`);
    process.exit(SKIP);
  }
  if (run.status !== 0) throw new Error(`interop_tool ${command} exited with ${run.status}: ${run.stderr}`);
  return run.stdout.trim().split('\n');
}
const ourKeygen = () => {
  const [pk, sk] = ours('keygen');
  return { publicKey: unhex(pk), secretKey: unhex(sk) };
};
const ourSign = (msg, sk) => unhex(ours('sign', [sk, msg])[0]);
const ourVerify = (sig, msg, pk) => ours('verify', [pk, msg, sig])[0] === 'valid';
const tampered = (sig) => {
  const copy = Uint8Array.from(sig);
  copy[100] ^= 0x01;
  return copy;
};

let passed = 0;
let failed = 0;
function check(what, actual, expected) {
  if (actual === expected) {
    passed++;
  } else {
    failed++;
    console.log(`FAIL: ${what}: got ${actual}, expected ${expected}`);
  }
}

const messages = [new Uint8Array(0), new TextEncoder().encode('kestrune'), randomBytes(3000)];
const ourKeys = ourKeygen();
const nobleKeys = ml_dsa87.keygen(randomBytes(32));
check('our public key length', ourKeys.publicKey.length, nobleKeys.publicKey.length);
check('our secret key length', ourKeys.secretKey.length, nobleKeys.secretKey.length);

for (const msg of messages) {
  const label = `${msg.length}-byte message`;
  const ourSig = ourSign(msg, ourKeys.secretKey);
  const nobleSig = ml_dsa87.sign(msg, nobleKeys.secretKey);
  const oursOnNobleKey = ourSign(msg, nobleKeys.secretKey);
  const nobleOnOurKey = ml_dsa87.sign(msg, ourKeys.secretKey);

  check(`noble verifies our signature, ${label}`, ml_dsa87.verify(ourSig, msg, ourKeys.publicKey), true);
  check(`we verify noble's signature, ${label}`, ourVerify(nobleSig, msg, nobleKeys.publicKey), true);
  check(`noble verifies our signature with its key, ${label}`,
        ml_dsa87.verify(oursOnNobleKey, msg, nobleKeys.publicKey), true);
  check(`we verify noble's signature with our key, ${label}`, ourVerify(nobleOnOurKey, msg, ourKeys.publicKey), true);

  for (const [who, sig, pk] of [['our', ourSig, ourKeys.publicKey], ["noble's", nobleSig, nobleKeys.publicKey]]) {
    check(`noble refuses ${who} tampered signature, ${label}`, ml_dsa87.verify(tampered(sig), msg, pk), false);
    check(`we refuse ${who} tampered signature, ${label}`, ourVerify(tampered(sig), msg, pk), false);
  }
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
