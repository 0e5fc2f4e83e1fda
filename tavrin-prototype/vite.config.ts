import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

const api = `http://127.0.0.1:${process.env.TAVRIN_PORT ?? '9741'}`;

// The server serves dist/ and proxies nothing: in `npm run dev` the API is reached through the proxy below.
// The server answers only requests for its own host name and writes only from its own origin, so the
// proxy presents both as the server's (this dev server on localhost is then the trusted page).
export default defineConfig({
  plugins: [react()],
  server: {
    proxy: {
      '/api': {
        target: api,
        changeOrigin: true,
        configure: (proxy) => {
          proxy.on('proxyReq', (req) => {
            if (req.getHeader('origin')) req.setHeader('origin', api);
            req.removeHeader('referer');
          });
        },
      },
    },
    fs: { allow: ['..'] },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 1200,
    rollupOptions: {
      output: {
        manualChunks(id) {
          if (id.includes('node_modules/three')) return 'three';
          return undefined;
        },
      },
    },
  },
});
