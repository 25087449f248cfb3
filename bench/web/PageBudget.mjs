// The chat page's budget: its files compressed (the page and its scripts under 150 KB with gzip),
// and how soon a browser shows it over loopback (first paint under 300 ms), cold each time: a
// fresh browser context, nothing cached. Also the time from opening a "chat with us" link until
// the channel is on the screen, against a real server.
// Usage: node PageBudget.mjs SERVER_BINARY SOURCE_DIR [RUNS]

import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';
import { ChromiumArgs, IrcServer, findChromium, startStaticServer, until } from '../../tests/web/support.mjs';

const require = createRequire(new URL('../../tests/web/package.json', import.meta.url));
const puppeteer = require('puppeteer-core');

const [serverBin, sourceDir, runsArg] = process.argv.slice(2);
const webDir = path.resolve(sourceDir, 'web');
const runs = Number(runsArg) || 15;
const SizeBudget = 150 * 1024;
const PaintBudgetMs = 300;

function files(dir) {
    return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? files(path.join(dir, e.name)) : [path.join(dir, e.name)]));
}

function sizes() {
    let raw = 0;
    let gzip = 0;
    const rows = [];
    for (const file of files(webDir).sort()) {
        const bytes = fs.readFileSync(file);
        const packed = zlib.gzipSync(bytes, { level: 9 }).length;
        raw += bytes.length;
        gzip += packed;
        rows.push(`  ${path.relative(webDir, file).padEnd(22)} ${String(bytes.length).padStart(7)} B  ${String(packed).padStart(6)} B gzip`);
    }
    return { raw, gzip, rows };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
    const s = sizes();
    console.log('Files of the page:');
    console.log(s.rows.join('\n'));
    console.log(`  total ${s.raw} B, ${s.gzip} B gzip (${(s.gzip / 1024).toFixed(1)} KB; budget ${SizeBudget / 1024} KB)`);

    const server = new IrcServer(serverBin, sourceDir);
    await server.start();
    const { server: web, origin } = await startStaticServer(webDir, server.wsPort);
    const browser = await puppeteer.launch({
        executablePath: findChromium(),
        headless: true,
        args: ChromiumArgs,
        userDataDir: path.join(server.dir, 'chromium-profile'),
    });
    const paints = [];
    const blanks = [];
    const ready = [];
    const joins = [];
    try {
        for (let i = 0; i < runs; i++) {
            const context = await browser.createBrowserContext();
            const page = await context.newPage();
            // When the login form is on the screen: the first frame after it is in the page.
            await page.evaluateOnNewDocument(() => {
                new MutationObserver((_, observer) => {
                    if (!document.getElementById('login-nick')) return;
                    observer.disconnect();
                    requestAnimationFrame(() => { window.__formReady = performance.now(); });
                }).observe(document, { childList: true, subtree: true });
            });
            await page.goto(origin + '/', { waitUntil: 'load' });
            await until('the form', () => page.evaluate(() => window.__formReady));
            const fcp = await until('first paint', () => page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime));
            paints.push(fcp);
            ready.push(await page.evaluate(() => window.__formReady));
            // The same for a page of one short paragraph from the same server: what the browser
            // and the machine take anyway, to read the page's own share against.
            await page.goto(origin + '/blank.html', { waitUntil: 'load' });
            blanks.push(await until('first paint', () => page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime)));
            // A "chat with us" link: connected and in the channel, drawn.
            const started = Date.now();
            await page.goto(`${origin}/?nick=bench${i}&join=%23bench&autoconnect=1`, { waitUntil: 'load' });
            await until('the channel', () => page.evaluate(() => !!document.querySelector('.buffers .buffer.active[data-name="#bench"]')));
            joins.push(Date.now() - started);
            await context.close();
        }
    } finally {
        await browser.close();
        web.close();
        await server.stop();
        server.cleanUp(false);
    }
    console.log(`First contentful paint, cold, ${runs} runs: median ${median(paints).toFixed(0)} ms, slowest ${Math.max(...paints).toFixed(0)} ms (budget ${PaintBudgetMs} ms)`);
    console.log(`The login form drawn: median ${median(ready).toFixed(0)} ms, slowest ${Math.max(...ready).toFixed(0)} ms`);
    console.log(`The same for a blank page: median ${median(blanks).toFixed(0)} ms, slowest ${Math.max(...blanks).toFixed(0)} ms`);
    console.log(`Link opened until the channel is shown: median ${median(joins)} ms, slowest ${Math.max(...joins)} ms`);
    const over = s.gzip > SizeBudget || median(paints) > PaintBudgetMs;
    if (over) console.log('OVER BUDGET');
    process.exit(over ? 1 : 0);
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
