// The WebSocket to the server: one IRC line per text frame, registration with the capabilities the
// page uses, SASL PLAIN when a password is given, and reconnecting with a growing pause after a
// connection was lost (never after the user closed it or the password was refused).

import { parseLine, buildLine } from './irc.js';

// What the page understands; the rest of what the server offers stays off.
const WantedCaps = [
    'server-time', 'message-tags', 'batch', 'echo-message', 'away-notify', 'multi-prefix',
    'draft/chathistory', 'draft/read-marker', 'account-notify', 'extended-join', 'cap-notify',
    'setname', 'standard-replies', 'userhost-in-names', 'extended-monitor',
];

const FirstPauseMs = 1000;
const LongestPauseMs = 30000;
const RegistrationTimeoutMs = 30000;

export class Connection {
    // handlers: { message(msg), status(state, detail), registered(nick), line(direction, text) }
    constructor(url, handlers) {
        this.url = url;
        this.handlers = handlers;
        this.socket = null;
        this.caps = new Set();
        this.offered = new Map();
        this.wanted = true;
        this.attempt = 0;
        this.timer = 0;
        this.registered = false;
        this.options = null;
    }

    // options: { nick, password, realname }
    open(options) {
        this.options = { ...options };
        this.wanted = true;
        this.attempt = 0;
        this.connectNow();
    }

    close(reason = 'Leaving') {
        this.wanted = false;
        clearTimeout(this.timer);
        if (this.socket && this.socket.readyState === WebSocket.OPEN) this.send('QUIT', reason);
        if (this.socket) this.socket.close(1000);
        this.socket = null;
        this.handlers.status('closed');
    }

    connectNow() {
        clearTimeout(this.timer);
        this.caps = new Set();
        this.offered = new Map();
        this.registered = false;
        this.nickTries = 0;
        let socket;
        try {
            socket = new WebSocket(this.url, ['text.ircv3.net']);
        } catch (e) {
            this.handlers.status('failed', String(e.message || e));
            return;
        }
        this.socket = socket;
        this.handlers.status('connecting', this.attempt);
        socket.addEventListener('open', () => this.onOpen(socket));
        socket.addEventListener('message', (ev) => {
            if (socket !== this.socket || typeof ev.data !== 'string') return;
            for (const line of ev.data.split(/\r?\n/)) {
                if (!line) continue;
                this.handlers.line?.('in', line);
                const msg = parseLine(line);
                if (msg) this.onMessage(msg);
            }
        });
        socket.addEventListener('close', () => this.onClose(socket));
        this.registrationTimer = setTimeout(() => {
            if (socket === this.socket && !this.registered) socket.close();
        }, RegistrationTimeoutMs);
    }

    onOpen(socket) {
        if (socket !== this.socket) return;
        this.sendRaw('CAP LS 302');
        this.sendRaw(buildLine('NICK', this.options.nick));
        this.sendRaw(buildLine('USER', 'web', '0', '*', this.options.realname || this.options.nick));
    }

    onClose(socket) {
        if (socket !== this.socket) return;
        clearTimeout(this.registrationTimer);
        this.socket = null;
        this.registered = false;
        if (!this.wanted) return;
        // 1 s, 2 s, 4 s ... up to 30 s, a little apart for each page so a restarted server is not
        // met by every page at the same instant.
        const pause = Math.min(LongestPauseMs, FirstPauseMs * 2 ** this.attempt) * (0.8 + Math.random() * 0.4);
        this.attempt++;
        this.handlers.status('waiting', Math.round(pause / 1000));
        this.timer = setTimeout(() => this.connectNow(), pause);
    }

    // The user asked to try at once (or the browser is back online).
    retryNow() {
        if (this.wanted && !this.socket) this.connectNow();
    }

    isOpen() {
        return !!this.socket && this.socket.readyState === WebSocket.OPEN;
    }

    sendRaw(line) {
        if (!this.isOpen()) return false;
        this.handlers.line?.('out', line);
        this.socket.send(line);
        return true;
    }

    send(command, ...params) {
        return this.sendRaw(buildLine(command, ...params));
    }

    has(cap) {
        return this.caps.has(cap);
    }

    onMessage(msg) {
        switch (msg.command) {
        case 'PING':
            this.send('PONG', msg.params[0] || '');
            return;
        case 'CAP':
            this.onCap(msg);
            return;
        case 'AUTHENTICATE':
            this.onAuthenticate(msg);
            return;
        case '900': // logged in
            break;
        case '903':
            this.sendRaw('CAP END');
            break;
        case '902': case '904': case '905': case '906': case '908':
            // The password was refused: no second try with it, and no reconnecting in a loop.
            if (!this.registered) {
                this.wanted = false;
                this.handlers.status('auth-failed', msg.params[msg.params.length - 1]);
                this.sendRaw('QUIT');
                this.socket?.close();
                this.socket = null;
                return;
            }
            break;
        case '001':
            this.registered = true;
            this.attempt = 0;
            clearTimeout(this.registrationTimer);
            this.handlers.registered(msg.params[0]);
            break;
        case '432': case '433':
            // Before registration a taken nick gets a changed one; afterwards the page says so.
            if (!this.registered && this.nickTries < 5) {
                this.nickTries++;
                const next = msg.command === '432'
                    ? 'Web' + Math.floor(Math.random() * 9000 + 1000)
                    : this.options.nick.slice(0, 25) + '_'.repeat(this.nickTries);
                this.sendRaw(buildLine('NICK', next));
            }
            break;
        case 'ERROR':
            this.handlers.status('error', msg.params[0] || '');
            break;
        }
        this.handlers.message(msg);
    }

    onCap(msg) {
        const sub = (msg.params[1] || '').toUpperCase();
        const more = msg.params[2] === '*';
        const list = msg.params[msg.params.length - 1] || '';
        if (sub === 'LS' || sub === 'NEW') {
            for (const item of list.split(' ')) {
                if (!item) continue;
                const eq = item.indexOf('=');
                this.offered.set(eq < 0 ? item : item.slice(0, eq), eq < 0 ? '' : item.slice(eq + 1));
            }
            if (more && sub === 'LS') return;
            const asked = WantedCaps.filter((c) => this.offered.has(c) && !this.caps.has(c));
            if (this.options.password && this.offered.has('sasl') && !this.registered) asked.push('sasl');
            if (asked.length) this.sendRaw('CAP REQ :' + asked.join(' '));
            else if (!this.registered) this.sendRaw('CAP END');
        } else if (sub === 'ACK') {
            for (const c of list.split(' ')) {
                if (!c) continue;
                if (c.startsWith('-')) this.caps.delete(c.slice(1));
                else this.caps.add(c);
            }
            if (this.registered) return;
            if (this.caps.has('sasl') && this.options.password) this.sendRaw('AUTHENTICATE PLAIN');
            else this.sendRaw('CAP END');
        } else if (sub === 'NAK') {
            if (!this.registered) this.sendRaw('CAP END');
        } else if (sub === 'DEL') {
            for (const c of list.split(' ')) this.caps.delete(c);
        }
    }

    onAuthenticate(msg) {
        if (msg.params[0] !== '+') return;
        const { nick, password } = this.options;
        const bytes = new TextEncoder().encode(`${nick}\0${nick}\0${password}`);
        let binary = '';
        for (const b of bytes) binary += String.fromCharCode(b);
        const encoded = btoa(binary);
        // Pieces of 400 characters, and a lone "+" when the last one was full.
        for (let i = 0; i < encoded.length; i += 400) this.sendRaw('AUTHENTICATE ' + encoded.slice(i, i + 400));
        if (encoded.length % 400 === 0) this.sendRaw('AUTHENTICATE +');
    }
}
