/* The page: wires the connection, the live session, opened recordings and the views together. It reads the host
 * and port from the page URL (?host=…&port=…, defaults 127.0.0.1 and 17815), keeps the connection's state, the age
 * of the last "PING" and the message counters on screen, opens recordings from the file picker or a file dropped
 * on the page (loaded in slices so the page stays responsive), and runs one animation-frame loop that redraws the
 * timeline when it changed and refreshes the tables at a few hertz. Runs on the main thread only. */
(function (viewer) {
  'use strict';

  const DEFAULT_HOST = '127.0.0.1';
  const DEFAULT_PORT = 17815;
  const LIVE_WINDOW_US = 30e6;          // the live timeline keeps the last 30 s…
  const LIVE_MAX_SAMPLES = 2e6;         // …and at most this many samples
  const RECORDING_MAX_SAMPLES = 5e6;      // about 52 bytes each once decoded
  const RECORDING_SLICE_BYTES = 4 << 20;
  const STATS_INTERVAL_MS = 250;
  const PROPERTIES_INTERVAL_MS = 100;
  const STATUS_INTERVAL_MS = 200;
  const NAME_PUMP_INTERVAL_MS = 50;

  const $ = (id) => document.getElementById(id);

  const live = new viewer.Session({ kind: 'live', title: 'live', windowUs: LIVE_WINDOW_US, maxSamples: LIVE_MAX_SAMPLES });
  let current = live;
  let loadingRecording = null;

  const connection = new viewer.Connection({
    onFrame: (bytes) => live.applyBytes(bytes),
    onStateChange: (state) => {
      live.names.setSender(state.state === 'connected' ? (text) => connection.send(text) : null);
      if (state.state === 'connecting') live.lastPingAt = null;  // the age shown is that of this connection's PING
      showStatus();
    },
  });

  const timelineView = new viewer.TimelineView({
    scroller: $('timeline-scroller'), canvas: $('timeline'), spacer: $('timeline-spacer'), tooltip: $('tooltip'), threadList: $('thread-list'),
    onSelect: (selection) => {
      treeView.select(selection);
      if (selection) showTab('tree-tab');
    },
    onNavigate: () => { if (current === live && !live.paused) setPaused(true); },
  });
  const treeView = new viewer.TreeView({ body: $('tree-body'), caption: $('tree-caption') });
  const statsView = new viewer.StatsView({ head: $('stats-head'), body: $('stats-body'), caption: $('stats-caption') });
  const logView = new viewer.LogView({
    list: $('log-list'), search: $('log-search'), caption: $('log-caption'), consoleInput: $('console-input'),
    consoleButton: $('console-send'), consoleStatus: $('console-status'), onConsole: sendConsole,
  });
  const propertyView = new viewer.PropertyView({ body: $('property-body'), caption: $('property-caption') });

  function sendConsole(text) {
    if (connection.state !== 'connected') return { error: 'not connected: the command was not sent' };
    const message = viewer.protocol.consoleMessage('CONI', text);
    if (message.error) return { error: `too long: ${message.error}` };
    return connection.send(message.text) ? {} : { error: 'not connected: the command was not sent' };
  }

  function setSession(session) {
    current = session;
    for (const view of [timelineView, treeView, statsView, logView, propertyView]) view.setSession(session);
    const isLive = session === live;
    if (isLive && live.paused) timelineView.setFollow(false);
    $('source-name').textContent = isLive ? 'live' : `recording: ${session.title}`;
    $('back-to-live').hidden = isLive;
    $('pause').disabled = !isLive;
    $('pause').textContent = live.paused && isLive ? 'Resume' : 'Pause';
    lastStats = 0;
    showStatus();
  }

  function setPaused(paused) {
    live.setPaused(paused);
    timelineView.setFollow(!paused);
    $('pause').textContent = paused ? 'Resume' : 'Pause';
  }

  // --- address and connection ---------------------------------------------------------------------------------

  function connectTo(host, port, { remember }) {
    const address = viewer.parseAddress(host, port);
    $('address-error').textContent = address.error ?? '';
    if (address.error) return;
    if (remember) {
      const url = new URL(window.location.href);
      url.searchParams.set('host', address.host);
      url.searchParams.set('port', String(address.port));
      try { window.history.replaceState(null, '', url); } catch { /* some browsers refuse this on file: pages */ }
    }
    connection.connect(address.url);
  }

  const parameters = new URLSearchParams(window.location.search);
  $('host').value = parameters.get('host') ?? DEFAULT_HOST;
  $('port').value = parameters.get('port') ?? String(DEFAULT_PORT);
  $('address-form').addEventListener('submit', (event) => {
    event.preventDefault();
    connectTo($('host').value, $('port').value, { remember: true });
  });
  $('disconnect').addEventListener('click', () => connection.disconnect());

  function showStatus() {
    const state = $('connection-state');
    const now = Date.now();
    let text = connection.state;
    if (connection.state === 'waiting' && connection.retryAt !== null) {
      text = `reconnecting in ${Math.max(0, (connection.retryAt - now) / 1000).toFixed(1)} s`;
    } else if (connection.state === 'connecting' && now - connection.connectingSince > 3000) {
      text = 'connecting (waiting for the application: it serves one viewer at a time)';
    }
    if (state.textContent !== text) state.textContent = text;
    state.dataset.state = connection.state;
    state.title = connection.lastError ?? connection.url ?? '';
    $('connect').textContent = connection.state === 'disconnected' ? 'Connect' : 'Reconnect';
    $('disconnect').disabled = connection.state === 'disconnected';

    const ping = $('ping-age');
    if (live.lastPingAt === null) ping.textContent = connection.state === 'connected' ? 'no PING yet' : '';
    else {
      const age = (now - live.lastPingAt) / 1000;
      ping.textContent = `last PING ${age.toFixed(1)} s ago`;
      ping.classList.toggle('stale', connection.state === 'connected' && age > 3);
    }

    const counts = current.counts;
    const counters = $('counters');
    counters.textContent = `${counts.messages} messages · ${counts.unknown} unknown · ${counts.malformed} malformed`;
    counters.classList.toggle('error', counts.malformed > 0);
    counters.title = current.problems.map((problem) => problem.text).join('\n');
    $('timeline-caption').textContent = timelineCaption();
  }

  function timelineCaption() {
    const timeline = current.timeline;
    let text = `${timeline.treeCount} trees, ${timeline.sampleCount} samples`;
    if (timeline.droppedTrees > 0) text += ` (${timeline.droppedTrees} older trees dropped)`;
    if (current === live && live.paused) text += ` · paused, ${live.skippedWhilePaused} trees skipped`;
    text += ` · showing ${viewer.format.duration(timelineView.viewSpan)}`;
    return text;
  }

  // --- recordings ------------------------------------------------------------------------------------------------

  async function openRecording(file) {
    const status = $('recording-status');
    status.classList.remove('error');
    const token = {};
    loadingRecording = token;
    try {
      status.textContent = `reading ${file.name}…`;
      const reader = new viewer.recording.RecordingReader(await file.arrayBuffer());
      const session = new viewer.Session({ kind: 'recording', title: file.name, windowUs: Infinity,
        maxSamples: RECORDING_MAX_SAMPLES, maxLogLines: 200000 });
      while (!reader.done) {
        for (const message of reader.readSlice(RECORDING_SLICE_BYTES)) session.apply(message);
        status.textContent = `loading ${file.name}: ${Math.round(reader.progress * 100)} %`;
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (loadingRecording !== token) return;  // another file was opened meanwhile
      }
      if (reader.error) session.problem(reader.error, Date.now());
      setSession(session);
      status.textContent = reader.error ? `${file.name}: ${reader.error}` : `${file.name}: ${session.counts.messages} messages`;
      status.classList.toggle('error', Boolean(reader.error));
    } catch (failure) {
      status.textContent = `${file.name}: ${failure.message}`;
      status.classList.add('error');
    } finally {
      if (loadingRecording === token) loadingRecording = null;
    }
  }

  $('recording-input').addEventListener('change', (event) => {
    const file = event.target.files[0];
    if (file) openRecording(file);
    event.target.value = '';  // picking the same file again opens it again
  });
  $('back-to-live').addEventListener('click', () => setSession(live));

  const overlay = $('drop-overlay');
  let dragDepth = 0;
  const carriesFiles = (event) => [...(event.dataTransfer?.types ?? [])].includes('Files');
  document.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event)) return;
    dragDepth++;
    overlay.hidden = false;
  });
  document.addEventListener('dragleave', (event) => {
    if (!carriesFiles(event)) return;
    if (--dragDepth <= 0) {
      dragDepth = 0;
      overlay.hidden = true;
    }
  });
  document.addEventListener('dragover', (event) => {
    if (carriesFiles(event)) event.preventDefault();
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    dragDepth = 0;
    overlay.hidden = true;
    const file = event.dataTransfer?.files?.[0];
    if (file) openRecording(file);
  });

  // --- toolbar and tabs -----------------------------------------------------------------------------------------

  $('pause').addEventListener('click', () => setPaused(!live.paused));
  $('fit').addEventListener('click', () => {
    if (current === live && !live.paused) setPaused(true);
    timelineView.fit();
  });

  function showTab(id) {
    for (const tab of document.querySelectorAll('.tab')) tab.classList.toggle('active', tab.dataset.tab === id);
    for (const page of document.querySelectorAll('.tab-page')) page.hidden = page.id !== id;
    if (id === 'stats-tab') lastStats = 0;
  }
  for (const tab of document.querySelectorAll('.tab')) tab.addEventListener('click', () => showTab(tab.dataset.tab));

  // --- the loop --------------------------------------------------------------------------------------------------

  let lastStats = 0;
  let lastProperties = 0;
  let lastStatus = 0;

  function frame(time) {
    timelineView.draw();
    treeView.update();
    logView.update();
    if (time - lastStats >= STATS_INTERVAL_MS || statsView.forceUpdate) {
      lastStats = time;
      if (!$('stats-tab').hidden) statsView.update(timelineView.viewStart, timelineView.viewStart + timelineView.viewSpan);
    }
    if (time - lastProperties >= PROPERTIES_INTERVAL_MS) {
      lastProperties = time;
      propertyView.update();
    }
    if (time - lastStatus >= STATUS_INTERVAL_MS) {
      lastStatus = time;
      showStatus();
    }
    requestAnimationFrame(frame);
  }

  setInterval(() => live.names.pump(), NAME_PUMP_INTERVAL_MS);
  setSession(live);
  if (parameters.get('connect') !== '0') connectTo($('host').value, $('port').value, { remember: false });
  requestAnimationFrame(frame);

  // For the end-to-end tests and for curious users at the console: the page's state, read-only by convention.
  viewer.page = { live, connection, get current() { return current; }, timelineView, openRecording };
})(globalThis.VantrelViewer ??= {});
