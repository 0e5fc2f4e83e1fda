import { useEffect, useRef, useState } from 'react';
import { buildUrl, request } from '../api/client';
import { errorText } from '../ui/errors';

export interface Picture {
  svg: string;
  url: string;
}

/**
 * The joint picture for a query, asked for after a pause in typing. The previous picture stays on
 * screen while the next one renders and when a request fails.
 */
export function useJointSvg(query: Record<string, string> | null, delay = 250) {
  const [picture, setPicture] = useState<Picture | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const key = query ? buildUrl('/api/joint-svg', query) : null;
  const latest = useRef<string | null>(null);

  useEffect(() => {
    latest.current = key;
    if (!key) return undefined;
    const timer = setTimeout(() => {
      setBusy(true);
      request<string>(key)
        .then((svg) => {
          if (latest.current !== key) return;
          const url = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
          setPicture((old) => {
            if (old) URL.revokeObjectURL(old.url);
            return { svg, url };
          });
          setError(null);
        })
        .catch((e) => latest.current === key && setError(errorText(e)))
        .finally(() => latest.current === key && setBusy(false));
    }, delay);
    return () => clearTimeout(timer);
  }, [key, delay]);

  return { picture, error, busy };
}

/** An SVG text as an object URL, for pictures that came with the document. */
export function svgUrl(svg: string): string {
  return URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
}
