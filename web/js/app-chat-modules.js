// The modules the chat imports, asked for all at once when it starts instead of one import level
// after another (seven round trips on a phone link). A test keeps the list whole.
export const CHAT_MODULES = [
  './chat-state.js',
  './chat-transport.js',
  './chat-cache.js',
  './chat-shell.js',
  './chat-markup.js',
  './chat-time.js',
  './chat-feed.js',
  './chat-error-line.js',
  './chat-polling.js',
  './chat-outbox.js',
  './chat-typing.js',
  './chat-dialogs.js',
  './chat-send.js',
  './chat-scroll.js',
  './chat-open.js',
  './chat-attachments.js',
  './chat-media-rules.js',
  './chat-prepare.js',
  './chat-draft.js',
  './chat-camera.js',
  './chat-uploads.js',
  './chat-viewer.js',
  './chat-share.js',
  './chat-media-view.js',
  './chat-zoom.js',
  './chat-doc-sheet.js',
];

export function preloadChatModules(doc = document) {
  for (const address of CHAT_MODULES) {
    const link = doc.createElement('link');
    link.rel = 'modulepreload';
    link.href = new URL(address, import.meta.url).href;
    doc.head.append(link);
  }
}
