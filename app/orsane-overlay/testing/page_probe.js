// Opens the overlay page in the system's headless Chromium (driven by
// playwright-core) for the overlay server's tests.
//
// Usage: node page_probe.js NPM_CHECKERS_DIR URL MODE OUT_DIR
//   snapshot   waits for the first drawn state (and the QR code, when there is
//              one: OUT_DIR/qr.png) and prints {status, text, html, console}.
//   reconnect  waits for a drawn state, then for "DISCONNECTED", then for the
//              page to draw a state again, appending "connected",
//              "disconnected" and "reconnected" to OUT_DIR/progress as it
//              goes; prints {status, text, console}.
const path = require('path');
const fs = require('fs');
const [checkers, url, mode, outDir] = process.argv.slice(2);
const { chromium } = require(path.join(checkers, 'node_modules', 'playwright-core'));

const kWait = 20000;
// The reconnection waits for the test to stop one server and start another
// on the same ports, which a sanitizer build's test beside others takes
// longer than a page load to do; the page retries every 3 s meanwhile.
const kReconnectWait = 90000;

async function main() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    timeout: kWait,
  });
  try {
    const page = await browser.newPage({ viewport: { width: 420, height: 380 } });
    const console_ = [];
    page.on('console', (message) => console_.push(message.text()));
    await page.goto(url, { timeout: kWait });
    await page.waitForFunction(() => document.getElementById('content').innerHTML !== '', null, { timeout: kWait });
    const status = () => page.textContent('#status');
    if (mode === 'snapshot') {
      if (await page.$('#qrcode')) {
        await page.waitForFunction(() => document.querySelector('#qrcode canvas, #qrcode img') !== null, null,
          { timeout: kWait });
        // The library swaps its canvas for an image once the browser has shown it can.
        await page.waitForTimeout(300);
        await (await page.$('#qrcode')).screenshot({ path: path.join(outDir, 'qr.png') });
      }
      const result = {
        status: await status(),
        text: await page.innerText('#content'),
        html: await page.innerHTML('#content'),
        console: console_,
      };
      process.stdout.write(JSON.stringify(result));
    } else if (mode === 'reconnect') {
      const progress = path.join(outDir, 'progress');
      fs.appendFileSync(progress, 'connected\n');
      await page.waitForFunction(() => document.getElementById('status').textContent === 'DISCONNECTED', null,
        { timeout: kReconnectWait });
      fs.appendFileSync(progress, 'disconnected\n');
      await page.waitForFunction(() => document.getElementById('status').textContent !== 'DISCONNECTED', null,
        { timeout: kReconnectWait });
      fs.appendFileSync(progress, 'reconnected\n');
      process.stdout.write(JSON.stringify({ status: await status(), text: await page.innerText('#content'),
        console: console_ }));
    } else {
      throw new Error('unknown mode ' + mode);
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
