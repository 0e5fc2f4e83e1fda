import { lazy, Suspense, type ComponentType, type ReactNode } from 'react';
import { Center, Loader } from '@mantine/core';
import { Navigate, Route, Routes, useLocation } from 'react-router-dom';
import { useAuth } from './auth/AuthContext';
import { LoginPage } from './auth/LoginPage';
import { SetupPage } from './auth/SetupPage';
import { Shell } from './ui/Shell';
import { Dashboard } from './documents/Dashboard';
import { DocumentsPage } from './documents/DocumentsPage';

/** A screen's code, loaded on first use; one failed fetch (a busy or restarted server) is tried again. */
function lazyScreen<T extends { default: ComponentType }>(load: () => Promise<T>) {
  return lazy(() => load().catch(() => new Promise<T>((resolve, reject) => setTimeout(() => load().then(resolve, reject), 500))));
}

// Editors and administration load on first use, so the document list opens fast.
const WpsEditor = lazyScreen(() => import('./documents/WpsEditor'));
const WpqrEditor = lazyScreen(() => import('./documents/WpqrEditor'));
const UsersPage = lazyScreen(() => import('./admin/UsersPage'));
const RolesPage = lazyScreen(() => import('./admin/RolesPage'));
const AuditPage = lazyScreen(() => import('./admin/AuditPage'));
const SettingsPage = lazyScreen(() => import('./admin/SettingsPage'));
const NumberingPage = lazyScreen(() => import('./admin/NumberingPage'));
const WeldersPage = lazyScreen(() => import('./welders/WeldersPage'));
const WelderEditor = lazyScreen(() => import('./welders/WelderEditor'));
const QualificationEditor = lazyScreen(() => import('./welders/QualificationEditor'));
const RemindersPage = lazyScreen(() => import('./welders/RemindersPage'));
const WpqEditor = lazyScreen(() => import('./welders/AsmePerformanceEditor').then((m) => ({ default: m.WpqEditor })));
const WopqEditor = lazyScreen(() => import('./welders/AsmePerformanceEditor').then((m) => ({ default: m.WopqEditor })));
const ProcedureEditor = lazyScreen(() => import('./procedures/ProcedureEditor'));
const DataSafetyPage = lazyScreen(() => import('./safety/DataSafetyPage'));
const CataloguesPage = lazyScreen(() => import('./catalogues/CataloguesPage'));

function Busy() {
  return (
    <Center p="xl">
      <Loader />
    </Center>
  );
}

function RequireSession({ children }: { children: ReactNode }) {
  const { status, loading } = useAuth();
  const location = useLocation();
  if (loading || !status) return <Busy />;
  if (status.needs_setup) return <Navigate to="/setup" replace />;
  if (!status.logged_in) {
    const next = encodeURIComponent(location.pathname + location.search);
    return <Navigate to={`/login?next=${next}`} replace />;
  }
  return <>{children}</>;
}

function PublicOnly({ children, setup }: { children: ReactNode; setup: boolean }) {
  const { status, loading } = useAuth();
  if (loading || !status) return <Busy />;
  if (setup && !status.needs_setup) return <Navigate to="/login" replace />;
  if (!setup && status.needs_setup) return <Navigate to="/setup" replace />;
  if (status.logged_in && !setup) return <Navigate to="/" replace />;
  return <>{children}</>;
}

export function App() {
  return (
    <Routes>
      <Route path="/setup" element={<PublicOnly setup><SetupPage /></PublicOnly>} />
      <Route path="/login" element={<PublicOnly setup={false}><LoginPage /></PublicOnly>} />
      <Route element={<RequireSession><Shell /></RequireSession>}>
        <Route index element={<Dashboard />} />
        <Route path="documents" element={<DocumentsPage />} />
        <Route path="wps/:id" element={<Suspense fallback={<Busy />}><WpsEditor /></Suspense>} />
        <Route path="wpqr/:id" element={<Suspense fallback={<Busy />}><WpqrEditor /></Suspense>} />
        <Route path="welders" element={<Suspense fallback={<Busy />}><WeldersPage /></Suspense>} />
        <Route path="welders/:id" element={<Suspense fallback={<Busy />}><WelderEditor /></Suspense>} />
        <Route path="welders/:welderId/qualifications/:qid" element={<Suspense fallback={<Busy />}><QualificationEditor /></Suspense>} />
        <Route path="welders/:welderId/wpq/:id" element={<Suspense fallback={<Busy />}><WpqEditor /></Suspense>} />
        <Route path="welders/:welderId/wopq/:id" element={<Suspense fallback={<Busy />}><WopqEditor /></Suspense>} />
        <Route path="reminders" element={<Suspense fallback={<Busy />}><RemindersPage /></Suspense>} />
        <Route path="admin/users" element={<Suspense fallback={<Busy />}><UsersPage /></Suspense>} />
        <Route path="admin/roles" element={<Suspense fallback={<Busy />}><RolesPage /></Suspense>} />
        <Route path="admin/audit" element={<Suspense fallback={<Busy />}><AuditPage /></Suspense>} />
        <Route path="admin/settings" element={<Suspense fallback={<Busy />}><SettingsPage /></Suspense>} />
        <Route path="admin/numbering" element={<Suspense fallback={<Busy />}><NumberingPage /></Suspense>} />
        {['asme-wps', 'asme-pqr', 'aws-wps', 'aws-pqr'].map((family) => (
          <Route key={family} path={`${family}/:id`} element={<Suspense fallback={<Busy />}><ProcedureEditor /></Suspense>} />
        ))}
        <Route path="admin/data-safety" element={<Suspense fallback={<Busy />}><DataSafetyPage /></Suspense>} />
        <Route path="catalogues" element={<Suspense fallback={<Busy />}><CataloguesPage /></Suspense>} />
        <Route path="*" element={<Navigate to="/" replace />} />
      </Route>
    </Routes>
  );
}
