// The chat page's user flows in headless Chromium against a real server, one row each, run in
// order (a flow starts where the one before left the server: the nick registered first logs in
// later). Usage: node flows.mjs SERVER_BINARY SOURCE_DIR [WEB_DIR]
// KORV_WEB_SHOTS=folder keeps four screenshots of each flow (phone/desktop, light/dark);
// KORV_WEB_ONLY=name runs the flows up to and including that one.

import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { ChromiumArgs, IrcServer, TcpClient, findChromium, sleep, startStaticServer, until } from './support.mjs';
import { ChatPage, Phone } from './page.mjs';

const [serverBin, sourceDir, webArg] = process.argv.slice(2);
const webDir = path.resolve(webArg || path.join(sourceDir, 'web'));
const shots = process.env.KORV_WEB_SHOTS || '';

const Password = 'webpass123';

// Text that must stay text wherever it is shown.
const Hostile = {
    script: '<script>window.__pwned="script"</script>',
    img: '<img src=x onerror="window.__pwned=\'img\'">',
    attr: '"onerror=window.__pwned=1 x="',
    bidi: '\u202Eevil\u202C \u2067rtl\u2069 \u200Bzero\u200Bwidth\u200D\uFEFF',
    longWord: 'W'.repeat(400),
    link: 'javascript:window.__pwned=1 and http://example.invalid/<b>x</b>',
};

const flows = [
    {
        name: 'register',
        about: 'first visit: a newcomer registers a nick and is in #lobby',
        async run(t) {
            t.alice = await ChatPage.open(t.browser, t.origin);
            const p = t.alice;
            await p.click('#tab-register');
            await p.fill('#login-nick', 'alice');
            await p.fill('#register-password', Password);
            await p.fill('#register-email', 'alice@example.org');
            await p.fill('#login-channels', '#lobby');
            await p.shoot(shots, 'register-form');
            await p.click('#login-submit');
            await until('#lobby in the side bar', () => p.bufferInfo('#lobby'));
            // The server's conversation stays open to show NickServ's answer.
            await p.waitForText('.messages', 'Your nick is now registered');
            await t.bob.waitFor(/:alice!\S+ JOIN :?#lobby/, 0);
        },
    },
    {
        name: 'login-sasl',
        about: 'a wrong password is refused with a reason; the right one logs in by SASL',
        async run(t) {
            const gone = t.bob.mark();
            await t.alice.close();
            await t.bob.waitFor(/:alice!\S+ QUIT/, gone);
            const p = await ChatPage.open(t.browser, t.origin, '?nick=alice&join=%23lobby');
            t.alice = p;
            await p.fill('#login-password', 'wrong-password');
            await p.click('#login-submit');
            await until('the login error', () => p.text('.login-error').then((s) => s.length > 0));
            await p.fill('#login-password', Password);
            await p.click('#login-submit');
            await until('#lobby', () => p.bufferInfo('#lobby'));
            const from = t.bob.mark();
            t.bob.send('WHOIS alice');
            await t.bob.waitFor(/ (330|307) bob alice/, from);
        },
    },
    {
        name: 'join-from-list',
        about: 'the channel list shows a channel with its topic; Join opens it with its users and their ranks',
        async run(t) {
            const p = t.alice;
            t.bob.send('JOIN #music');
            t.bob.send('TOPIC #music :Songs and http://example.org/playlist');
            await t.bob.waitFor(/ TOPIC #music /);
            await p.click('.open-list');
            await p.waitForText('.channel-list', '#music');
            await p.waitForText('.channel-list', 'Songs and');
            await p.click('.channel-list button[data-channel="#music"]');
            await until('#music open', () => p.page.evaluate(() => document.querySelector('.buffers .active')?.dataset.name === '#music'));
            await p.waitForText('.topic', 'Songs and');
            await p.waitForText('.members', 'bob');
            const ranks = await p.page.evaluate(() => [...document.querySelectorAll('.members .member')].map((m) => m.className + ' ' + m.textContent));
            if (!ranks.some((r) => /role-(owner|admin|op)/.test(r) && r.includes('bob'))) throw new Error('bob is not shown with his rank: ' + ranks.join('; '));
            const link = await p.page.$eval('.topic a', (a) => ({ href: a.href, rel: a.rel, target: a.target }));
            if (link.href !== 'http://example.org/playlist' || !link.rel.includes('noopener') || link.target !== '_blank') throw new Error('topic link: ' + JSON.stringify(link));
        },
    },
    {
        name: 'talk',
        about: 'lines go both ways with a plain TCP client: channel, action, mention, private conversation',
        async run(t) {
            const p = t.alice;
            let from = t.bob.mark();
            await p.say('hello bob');
            await t.bob.waitFor(/:alice!\S+ PRIVMSG #music :hello bob/, from);
            await p.say('/me waves');
            await t.bob.waitFor(/PRIVMSG #music :\x01ACTION waves\x01/, from);
            await p.waitForText('.messages', 'waves');
            t.bob.send('PRIVMSG #music :hi alice, welcome');
            await p.waitForText('.line.mention', 'hi alice, welcome');
            t.bob.send('PRIVMSG alice :psst, a secret');
            await until('a private conversation with bob', () => p.bufferInfo('bob').then((b) => b && b.badge === '1' && b.mention));
            await p.selectBuffer('bob');
            await p.waitForText('.messages', 'psst, a secret');
            from = t.bob.mark();
            await p.say('got it');
            await t.bob.waitFor(/PRIVMSG bob :got it/, from);
            await until('bob online', () => p.bufferInfo('bob').then((b) => b.classes.includes('online')));
            from = t.bob.mark();
            await p.say('/msg bob via msg');
            await t.bob.waitFor(/PRIVMSG bob :via msg/, from);
            await p.say('/away lunch');
            await p.waitForText('.messages', 'away');
            await p.say('/away');
            await p.selectBuffer('#music');
            t.bob.send('AWAY :gone fishing');
            await until('bob greyed as away', () => p.page.evaluate(() => [...document.querySelectorAll('.members .member.away')].some((m) => m.textContent.includes('bob'))));
            t.bob.send('AWAY');
            from = t.bob.mark();
            await p.say('/ns help');
            await p.waitForText('.messages', 'NickServ');
        },
    },
    {
        name: 'history-scroll',
        about: 'a channel opens with its last lines; scrolling up brings the older ones, to the beginning',
        async run(t) {
            const p = t.alice;
            t.bob.send('JOIN #long');
            await t.bob.waitFor(/ 366 bob #long /);
            for (let i = 1; i <= 120; i++) {
                t.bob.send(`PRIVMSG #long :old line ${i}`);
                if (i % 10 === 0) await sleep(200);
            }
            await p.say('/join #long');
            await p.waitForText('.messages', 'old line 120');
            const shown = () => p.page.evaluate(() => [...document.querySelectorAll('.messages .line')].filter((l) => l.textContent.includes('old line')).length);
            const first = await shown();
            if (first >= 120 || first < 20) throw new Error(`the channel opened with ${first} old lines`);
            await until('every old line after scrolling up', async () => {
                await p.page.$eval('.messages', (m) => m.scrollTo(0, 0));
                await p.page.evaluate(() => document.querySelector('.messages').dispatchEvent(new Event('scroll')));
                return (await shown()) === 120;
            }, 20000);
            await p.waitForText('.history-state', 'Beginning of the history');
            await p.waitForText('.messages', 'old line 1\n'.trim());
        },
    },
    {
        name: 'reload-history-unread',
        about: 'after a reload the page comes back with its history, and unread counts from the read markers',
        async run(t) {
            const p = t.alice;
            await p.selectBuffer('#music');
            t.bob.send('PRIVMSG #lobby :first unseen line');
            t.bob.send('PRIVMSG #lobby :second unseen line');
            await until('2 unread in #lobby', () => p.bufferInfo('#lobby').then((b) => b.badge === '2'));
            await p.page.reload({ waitUntil: 'load' });
            await until('#lobby after the reload', () => p.bufferInfo('#lobby').then((b) => b && b.badge === '2'));
            await until('#music open again', () => p.page.evaluate(() => document.querySelector('.buffers .active')?.dataset.name === '#music'));
            await p.waitForText('.messages', 'hello bob');
            await p.waitForText('.messages', 'hi alice, welcome');
            await p.selectBuffer('#lobby');
            await p.waitForText('.messages', 'second unseen line');
            await p.waitForText('.unread-line', 'new');
            await until('#lobby read', () => p.bufferInfo('#lobby').then((b) => b.badge === ''));
            // The marker went to the server too: another page of the same account sees it read.
            const second = await ChatPage.open(t.browser, t.origin);
            try {
                await second.fill('#login-nick', 'alice');
                await second.fill('#login-password', Password);
                await second.fill('#login-channels', '#lobby');
                await second.click('#login-submit');
                await until('#lobby on the second page', () => second.bufferInfo('#lobby'));
                await second.waitForText('.messages', 'second unseen line', 10000).catch(() => {});
                await until('#lobby read on the second page', () => second.bufferInfo('#lobby').then((b) => b.badge === ''));
                await second.checkClean();
            } finally {
                await second.close();
            }
        },
    },
    {
        name: 'hidden-mention-notifies',
        about: 'a mention and a private message while the tab is hidden raise notifications; nothing while it is seen',
        async run(t) {
            const p = t.alice;
            await t.browser.defaultBrowserContext();
            await p.context.overridePermissions(t.origin, ['notifications']);
            await p.page.reload({ waitUntil: 'load' });
            await until('#music', () => p.bufferInfo('#music'));
            await p.selectBuffer('#music');
            t.bob.send('PRIVMSG #music :alice: seen, no note');
            await p.waitForText('.messages', 'seen, no note');
            await p.hide(true);
            t.bob.send('PRIVMSG #music :alice: are you there?');
            t.bob.send('PRIVMSG #lobby :nothing for alice-less ears');
            t.bob.send('PRIVMSG alice :private knock');
            const notes = await until('two notifications', () => p.page.evaluate(() => (window.__notes.length >= 2 ? window.__notes : null)));
            if (!notes.some((n) => n.title.includes('bob') && n.title.includes('#music') && n.body.includes('are you there'))) throw new Error('no mention note: ' + JSON.stringify(notes));
            if (!notes.some((n) => n.body.includes('private knock'))) throw new Error('no private note: ' + JSON.stringify(notes));
            if (notes.some((n) => /seen, no note|alice-less/.test(n.body))) throw new Error('a note too many: ' + JSON.stringify(notes));
            await p.hide(false);
        },
    },
    {
        name: 'server-restart',
        about: 'the server restarts: the page waits, reconnects, logs in by SASL again and rejoins',
        async run(t) {
            const p = t.alice;
            await until('bob online', () => p.bufferInfo('bob').then((b) => b.classes.includes('online')));
            t.bob.close();
            await until('bob offline (MONITOR)', () => p.bufferInfo('bob').then((b) => b.classes.includes('offline')));
            await t.server.stop();
            await p.waitForText('.banner', 'Connection lost');
            await t.server.start();
            t.bob = await TcpClient.connect(t.server.port, 'bob');
            t.bob.send('JOIN #music,#lobby');
            await until('alice back in #music', async () => {
                const from = t.bob.mark();
                t.bob.send('NAMES #music');
                const line = await t.bob.waitFor(/ 366 /, from);
                return t.bob.lines.slice(from).some((l) => / 353 .*[ :~&@%+]alice\b/.test(l)) && line;
            }, 30000);
            const from = t.bob.mark();
            t.bob.send('WHOIS alice');
            await t.bob.waitFor(/ (330|307) bob alice/, from);
            await until('the banner gone', () => p.page.evaluate(() => document.querySelector('.banner').hidden));
            t.bob.send('PRIVMSG #music :welcome back');
            await p.waitForText('.messages', 'welcome back');
        },
    },
    {
        name: 'phone',
        about: 'at 390 px the conversations and users are drawers, and nothing is wider than the screen',
        async run(t) {
            const p = t.alice;
            await p.page.setViewport(Phone);
            await p.selectBuffer('#music');
            if (await p.overflowsHorizontally()) throw new Error('the page is wider than the phone');
            const sideShown = () => p.page.evaluate(() => document.querySelector('.sidebar').getBoundingClientRect().right > 10);
            await until('the side bar out of the way', async () => !(await sideShown()));
            await p.click('.toggle-side');
            await until('the side bar open', sideShown);
            await p.page.evaluate(() => [...document.querySelectorAll('.buffers .buffer')].find((b) => b.dataset.name === '#lobby').click());
            await until('the side bar closed', async () => !(await sideShown()));
            await p.click('.toggle-members');
            await p.waitForText('.members', 'bob');
            // A tap beside the drawer closes it.
            await p.page.mouse.click(20, 400);
            await until('the users closed', () => p.page.evaluate(() => document.querySelector('.members').getBoundingClientRect().left >= window.innerWidth - 1));
            await p.say('from the phone');
            await t.bob.waitFor(/PRIVMSG #lobby :from the phone/);
            if (await p.overflowsHorizontally()) throw new Error('the page is wider than the phone');
        },
    },
    {
        name: 'hostile-input',
        about: 'markup, handlers, bidi and zero-width characters and 400-byte words stay text and break nothing',
        async run(t) {
            const p = t.alice;
            await p.page.setViewport(Phone);
            const eve = await TcpClient.connect(t.server.port, 'eve', Hostile.script + Hostile.img);
            t.eve = eve;
            const evil = '#x' + Hostile.img.replace(/[ ,]/g, '_').slice(0, 28);
            eve.send('JOIN #lobby');
            eve.send(`JOIN ${evil}`);
            eve.send(`TOPIC ${evil} :${Hostile.script}${Hostile.bidi}`);
            eve.send(`TOPIC #lobby :${Hostile.attr}${Hostile.img}${Hostile.bidi}`);
            for (const text of Object.values(Hostile)) eve.send(`PRIVMSG #lobby :${text}`);
            eve.send(`PRIVMSG #lobby :\x01ACTION ${Hostile.script}\x01`);
            eve.send(`NOTICE alice :${Hostile.img}`);
            eve.send(`PRIVMSG alice :${Hostile.bidi}${Hostile.longWord}`);
            await p.selectBuffer('#lobby');
            await p.waitForText('.messages', Hostile.longWord);
            await p.waitForText('.messages', '<script>window.__pwned="script"</script>');
            await p.waitForText('.topic', 'onerror=');
            await p.click('.toggle-side');
            await p.click('.open-list');
            await p.waitForText('.channel-list', evil);
            await p.click('.close-list');
            await p.selectBuffer('eve');
            await p.waitForText('.messages', Hostile.longWord);
            if (await p.overflowsHorizontally()) throw new Error('a long word made the page wider than the phone');
            const messages = await p.page.$eval('.messages', (m) => m.scrollWidth <= m.clientWidth + 1);
            if (!messages) throw new Error('a long word overflows the lines');
            // The right-to-left override stays inside its own line.
            const isolated = await p.page.evaluate(() => [...document.querySelectorAll('.messages .text')].filter((e) => e.textContent.includes('\u202E')).every((e) => getComputedStyle(e).unicodeBidi === 'isolate'));
            if (!isolated) throw new Error('bidi text is not isolated');
            // Still usable afterwards.
            await p.selectBuffer('#lobby');
            const from = eve.mark();
            await p.say('still fine');
            await eve.waitFor(/PRIVMSG #lobby :still fine/, from);
        },
    },
    {
        name: 'chat-link',
        about: 'a "chat with us" link with nick, channels and autoconnect puts a guest straight into the channels',
        async run(t) {
            const p = await ChatPage.open(t.browser, t.origin, '?nick=dora&join=%23lobby,%23music&autoconnect=1');
            await until('#lobby open', () => p.page.evaluate(() => document.querySelector('.buffers .active')?.dataset.name === '#lobby'));
            await until('#music beside it', () => p.bufferInfo('#music'));
            await t.bob.waitFor(/:dora!\S+ JOIN :?#music/);
            return p;
        },
    },
    {
        name: 'german',
        about: 'a German browser gets the page and the server\'s answers in German',
        async run(t) {
            const context = await t.browser.createBrowserContext();
            const page = await context.newPage();
            await page.evaluateOnNewDocument(() => {
                Object.defineProperty(Navigator.prototype, 'language', { get: () => 'de-DE' });
                Object.defineProperty(Navigator.prototype, 'languages', { get: () => ['de-DE', 'de'] });
            });
            const p = await ChatPage.open(t.browser, t.origin, '?nick=karl&join=%23lobby', { context, page });
            await p.waitForText('#login-submit', 'Verbinden');
            await p.click('#login-submit');
            await until('#lobby', () => p.bufferInfo('#lobby'));
            await p.say('/ns help');
            await p.waitForText('.messages', 'NickServ-Befehle');
            await p.waitForText('.day', 'Heute');
            return p;
        },
    },
];

async function main() {
    const chromium = findChromium();
    const server = new IrcServer(serverBin, sourceDir);
    await server.start();
    const { server: web, origin } = await startStaticServer(webDir, server.wsPort);
    const browser = await puppeteer.launch({
        executablePath: chromium,
        headless: true,
        args: [...ChromiumArgs, '--lang=en-US'],
        userDataDir: path.join(server.dir, 'chromium-profile'),
    });
    const t = { browser, server, origin };
    let failed = 0;
    try {
        t.bob = await TcpClient.connect(server.port, 'bob');
        t.bob.send('JOIN #lobby');
        const only = process.env.KORV_WEB_ONLY;
        for (const flow of flows) {
            const started = Date.now();
            try {
                // A flow with a page of its own returns it: that page is checked and shown.
                const own = await flow.run(t);
                const shown = own || t.alice;
                await shown.checkClean();
                await shown.shoot(shots, flow.name);
                if (own) await own.close();
                console.log(`ok   ${flow.name} (${Date.now() - started} ms): ${flow.about}`);
            } catch (e) {
                failed++;
                console.log(`FAIL ${flow.name}: ${flow.about}\n     ${String(e.stack || e).replace(/\n/g, '\n     ')}`);
                if (shots && t.alice) await t.alice.page.screenshot({ path: path.join(shots, `FAILED-${flow.name}.png`) }).catch(() => {});
                break; // the next flows start from this one's end
            }
            if (only === flow.name) break;
        }
    } finally {
        await browser.close().catch(() => {});
        web.close();
        t.bob?.close();
        t.eve?.close();
        await server.stop();
        server.cleanUp(failed > 0 || !!process.env.KORV_WEB_KEEP);
    }
    process.exit(failed ? 1 : 0);
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
