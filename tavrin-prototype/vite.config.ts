import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The server serves dist/ and proxies nothing: in `npm run dev` the API is reached through the proxy below.
export default defineConfig({
  plugins: [react()],
  server: {
    proxy: { '/api': `http://127.0.0.1:${process.env.TAVRIN_PORT ?? '9741'}` },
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
