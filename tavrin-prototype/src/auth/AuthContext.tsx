import { createContext, useCallback, useContext, useEffect, useMemo, type ReactNode } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useLocation, useNavigate } from 'react-router-dom';
import { api, setUnauthorizedHandler } from '../api/client';
import type { AuthStatus } from '../api/types';
import { hasPermission } from './permissions';

export { hasPermission };

interface AuthValue {
  status: AuthStatus | undefined;
  loading: boolean;
  can: (permission: string) => boolean;
  refresh: () => Promise<void>;
}

const AuthContext = createContext<AuthValue | null>(null);
export const AUTH_KEY = ['auth', 'status'];

export function AuthProvider({ children }: { children: ReactNode }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const location = useLocation();
  const query = useQuery({
    queryKey: AUTH_KEY,
    queryFn: () => api.get<AuthStatus>('/api/auth/status'),
    staleTime: 60_000,
  });

  // A refused session sends the user to the login and back to the page afterwards.
  useEffect(() => {
    setUnauthorizedHandler(() => {
      const here = window.location.pathname + window.location.search;
      if (window.location.pathname.startsWith('/login')) return;
      // Navigate first: the login screen must see the "expired" mark, not the plain redirect of a
      // page that has just lost its session.
      navigate(`/login?expired=1&next=${encodeURIComponent(here)}`, { replace: true });
      client.setQueryData<AuthStatus | undefined>(AUTH_KEY, (old) =>
        old ? { ...old, logged_in: false, user: null, permissions: [] } : old,
      );
    });
    return () => setUnauthorizedHandler(null);
  }, [client, navigate, location.pathname]);

  const status = query.data;
  const can = useCallback(
    (permission: string) => {
      if (!status?.logged_in || !status.user) return false;
      if (status.user.is_admin || status.user.role === 'admin') return true;
      return hasPermission(status.permissions, permission);
    },
    [status],
  );
  const refresh = useCallback(async () => {
    await client.invalidateQueries({ queryKey: AUTH_KEY });
  }, [client]);

  const value = useMemo(() => ({ status, loading: query.isLoading, can, refresh }), [status, query.isLoading, can, refresh]);
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth outside AuthProvider');
  return value;
}
