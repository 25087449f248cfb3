// The page's IRC line handling without a browser (node --test): what comes in is read as the
// server means it, and what goes out cannot carry a second command.

import assert from 'node:assert/strict';
import test from 'node:test';
import { buildLine, ctcpAction, makeLower, parseLine, parsePrefix, roleOf, sortSymbols, splitNamesEntry, stripFormatting } from '../../web/js/irc.js';

test('lines in: tags, source, parameters', () => {
    const cases = [
        ['@time=2026-01-02T03:04:05.678Z;msgid=1-2 :bob!b@h PRIVMSG #a :hi there',
            { tags: { time: '2026-01-02T03:04:05.678Z', msgid: '1-2' }, nick: 'bob', command: 'PRIVMSG', params: ['#a', 'hi there'] }],
        ['@a=x\\sy\\:z\\\\\\r\\n;flag :s 001 me :Welcome', { tags: { a: 'x y;z\\\r\n', flag: '' }, nick: 's', command: '001', params: ['me', 'Welcome'] }],
        ['PING :token', { tags: {}, nick: '', command: 'PING', params: ['token'] }],
        [':n!u@h  JOIN   #a', { tags: {}, nick: 'n', command: 'JOIN', params: ['#a'] }],
        [':s 353 me = #a :@op +voice plain', { tags: {}, nick: 's', command: '353', params: ['me', '=', '#a', '@op +voice plain'] }],
        [':s CAP * LS :', { tags: {}, nick: 's', command: 'CAP', params: ['*', 'LS', ''] }],
        ['privmsg x y\r\n', { tags: {}, nick: '', command: 'PRIVMSG', params: ['x', 'y'] }],
    ];
    for (const [line, want] of cases) {
        const got = parseLine(line);
        assert.deepEqual({ tags: got.tags, nick: got.nick, command: got.command, params: got.params }, want, line);
    }
    for (const empty of ['', '@tags', ':source', '@t :s']) assert.equal(parseLine(empty), null, empty);
});

test('lines out: no line break or extra parameter gets through', () => {
    const cases = [
        [['PRIVMSG', '#a', 'hello'], 'PRIVMSG #a hello'],
        [['PRIVMSG', '#a', 'two words'], 'PRIVMSG #a :two words'],
        [['PRIVMSG', '#a', ':colon'], 'PRIVMSG #a ::colon'],
        [['PRIVMSG', '#a', ''], 'PRIVMSG #a :'],
        [['PRIVMSG', '#a', 'x\r\nQUIT :bye'], 'PRIVMSG #a :x QUIT :bye'],
        [['JOIN', '#a b\r\nQUIT'], 'JOIN :#a b QUIT'],
        [['MODE', '#a b', '+o'], 'MODE #ab +o'],
        [['NICK', 'new\0nick'], 'NICK :new nick'],
    ];
    for (const [args, want] of cases) {
        const line = buildLine(...args);
        assert.equal(line, want, JSON.stringify(args));
        assert.ok(!/[\r\n\0]/.test(line));
    }
});

test('PREFIX from 005 decides ranks; nothing is assumed', () => {
    const web = parsePrefix('(qaohv)~&@%+');
    const classic = parsePrefix('(qaohv)*!@%+');
    const cases = [
        [web, '~', 'owner'], [web, '&', 'admin'], [web, '@', 'op'], [web, '%', 'halfop'], [web, '+', 'voice'], [web, '', ''],
        [classic, '*', 'owner'], [classic, '!', 'admin'], [classic, '~', ''],
        [parsePrefix('(yxqaohv)~&*!@%+'), '~', ''], // a mode letter that is no rank gives none
        [parsePrefix('garbage'), '@', 'op'],
    ];
    for (const [prefix, symbols, role] of cases) assert.equal(roleOf(prefix, symbols), role, `${prefix.symbols} ${symbols}`);
    assert.deepEqual(splitNamesEntry('~@alice!a@h', web), { symbols: '~@', nick: 'alice' });
    assert.deepEqual(splitNamesEntry('*!bob', classic), { symbols: '*!', nick: 'bob' });
    assert.equal(sortSymbols('+@~', web), '~@+');
});

test('case mapping, actions and formatting', () => {
    assert.equal(makeLower('ascii')('AbC[]'), 'abc[]');
    assert.equal(makeLower('rfc1459')('AbC[]\\~'), 'abc{}|^');
    assert.equal(ctcpAction('\x01ACTION waves\x01'), 'waves');
    assert.equal(ctcpAction('\x01ACTION\x01'), '');
    assert.equal(ctcpAction('\x01VERSION\x01'), null);
    assert.equal(stripFormatting('\x02bold\x02 \x0304,12red\x03 \x1ditalic\x0f'), 'bold red italic');
});
