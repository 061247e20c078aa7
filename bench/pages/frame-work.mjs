// The per-frame work of the live map: the state of every tram of one day group at one second.
// Shared by the Node and the Chromium runs of the benchmark.
import { stateAt } from '../../web/js/schedule.js';
import { holdNightRest } from '../../web/js/route13.js';

export function frameStates(trams, stops, sec) {
  const states = new Array(trams.length);
  for (let i = 0; i < trams.length; i++) {
    const tram = trams[i];
    states[i] = holdNightRest(tram, stateAt(stops, tram.events, sec), sec);
  }
  return states;
}

// Seconds spread over the service day, so that short and long scans are both measured.
function secondOf(frame) {
  return 4 * 3600 + ((frame * 97.3) % (21 * 3600));
}

// Milliseconds per frame: the median of several rounds after a warm-up.
export function measureFrames(trams, stops, { frames = 20000, rounds = 7 } = {}) {
  let sink = 0;
  for (let f = 0; f < 2000; f++) sink += frameStates(trams, stops, secondOf(f)).length;
  const perFrame = [];
  for (let round = 0; round < rounds; round++) {
    const started = performance.now();
    for (let f = 0; f < frames; f++) {
      const states = frameStates(trams, stops, secondOf(f + round * frames));
      if (states[0].visible) sink++;
    }
    perFrame.push((performance.now() - started) / frames);
  }
  perFrame.sort((a, b) => a - b);
  return { msPerFrame: perFrame[Math.floor(rounds / 2)], sink };
}
