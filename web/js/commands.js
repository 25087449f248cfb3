// What the user types: plain text is said in the open conversation; "/word ..." is a command.
// The commands the page knows are rows of a table; any other word goes to the server as it was
// typed, which is how the services' words (/ns, /cs, /ms, /os, /ss, /reg, /ident ...) work.

import { t } from './i18n.js';
import { makeLine } from './state.js';

// Long texts are cut into several messages so that no line grows over the server's limit.
const MaxTextBytes = 400;

function splitText(text) {
    const pieces = [];
    const encoder = new TextEncoder();
    let current = '';
    for (const ch of text) {
        if (encoder.encode(current + ch).length > MaxTextBytes) {
            pieces.push(current);
            current = '';
        }
        current += ch;
    }
    if (current) pieces.push(current);
    return pieces;
}

function say(client, target, text, action = false) {
    for (const piece of splitText(text)) {
        const body = action ? `\x01ACTION ${piece}\x01` : piece;
        client.send('PRIVMSG', target, body);
        // Without echo-message the server does not return the line: the page shows it itself.
        if (!client.conn.has('echo-message')) {
            const b = client.isChannel(target) ? client.state.getBuffer(target) : client.openQuery(target, false);
            b?.add(makeLine({ type: action ? 'action' : 'privmsg', nick: client.state.nick, text: piece, self: true }));
        }
    }
}

function firstWord(text) {
    const m = /^(\S*)\s*([\s\S]*)$/.exec(text);
    return [m[1], m[2]];
}

function channelName(client, name) {
    return client.isChannel(name) ? name : '#' + name;
}

const Commands = {
    me(client, rest, buffer) {
        if (buffer.kind === 'status' || !rest) return client.info(t('needTarget', '/me text'));
        say(client, buffer.name, rest, true);
    },
    join(client, rest) {
        const [names, key] = firstWord(rest);
        if (!names) return client.info(t('needTarget', '/join #channel'));
        const list = names.split(',').filter(Boolean).map((n) => channelName(client, n));
        client.pendingActivate = list[0];
        if (key) client.send('JOIN', list.join(','), key);
        else client.send('JOIN', list.join(','));
    },
    part(client, rest, buffer) {
        let [target, reason] = firstWord(rest);
        if (!client.isChannel(target)) {
            reason = rest;
            target = buffer.name;
        }
        if (buffer.kind === 'query' && target === buffer.name) return client.closeBuffer(buffer);
        if (!client.isChannel(target)) return client.info(t('needTarget', '/part #channel'));
        if (reason) client.send('PART', target, reason);
        else client.send('PART', target);
    },
    close(client, rest, buffer) {
        client.closeBuffer(buffer);
    },
    msg(client, rest) {
        const [target, text] = firstWord(rest);
        if (!target || !text) return client.info(t('needTarget', '/msg nick text'));
        say(client, target, text);
    },
    query(client, rest) {
        const [nick, text] = firstWord(rest);
        if (!nick || client.isChannel(nick)) return client.info(t('needTarget', '/query nick'));
        client.openQuery(nick, true);
        if (text) say(client, nick, text);
    },
    notice(client, rest) {
        const [target, text] = firstWord(rest);
        if (target && text) client.send('NOTICE', target, text);
    },
    nick(client, rest) {
        const [nick] = firstWord(rest);
        if (!nick) return client.info(t('needTarget', '/nick new'));
        client.send('NICK', nick);
    },
    away(client, rest) {
        if (rest) client.send('AWAY', rest);
        else client.send('AWAY');
    },
    back(client) {
        client.send('AWAY');
    },
    topic(client, rest, buffer) {
        let [target, text] = firstWord(rest);
        if (!client.isChannel(target)) {
            text = rest;
            target = buffer.name;
        }
        if (!client.isChannel(target)) return client.info(t('needTarget', '/topic text'));
        if (text) client.send('TOPIC', target, text);
        else client.send('TOPIC', target);
    },
    list(client, rest, buffer, ui) {
        ui.openChannelList();
    },
    quote(client, rest) {
        if (rest) client.conn.sendRaw(rest.replace(/[\r\n]+/g, ' '));
    },
    raw(client, rest) {
        Commands.quote(client, rest);
    },
    clear(client, rest, buffer) {
        buffer.lines = [];
        buffer.ids.clear();
        buffer.version++;
        client.changed();
    },
    help(client) {
        client.info(t('help'));
    },
};

export function runInput(client, text, ui) {
    const buffer = client.state.activeBuffer();
    // "//text" says "/text".
    if (!text.startsWith('/') || text.startsWith('//')) {
        const plain = text.startsWith('//') ? text.slice(1) : text;
        if (buffer.kind === 'status') return client.info(t('help'));
        say(client, buffer.name, plain);
        return;
    }
    const [word, rest] = firstWord(text.slice(1));
    const command = Object.hasOwn(Commands, word.toLowerCase()) ? Commands[word.toLowerCase()] : null;
    if (command) {
        command(client, rest.trim(), buffer, ui);
        return;
    }
    if (!word) return;
    // Any other command, for the server or the services, as the user wrote it.
    client.conn.sendRaw((word.toUpperCase() + ' ' + rest).trim().replace(/[\r\n]+/g, ' '));
}
