import { useEffect, useState } from 'react';
import { Avatar, Badge, Button, Group, Pagination, Paper, SegmentedControl, Table, Text, TextInput, Title } from '@mantine/core';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import type { Paged } from '../api/types';
import { useAuth } from '../auth/AuthContext';
import { formatDate } from '../ui/StatusBadge';
import type { WelderListItem } from './welderTypes';

const PAGE_SIZE = 50;

export default function WeldersPage() {
  const { t, i18n } = useTranslation();
  const { can } = useAuth();
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const page = Number(params.get('page') ?? '1') || 1;
  const active = params.get('active') ?? 'true';
  const [search, setSearch] = useState(params.get('q') ?? '');
  const [debounced, setDebounced] = useState(search.trim());
  useEffect(() => {
    const timer = setTimeout(() => setDebounced(search.trim()), 300);
    return () => clearTimeout(timer);
  }, [search]);
  const update = (changes: Record<string, string | null>) => {
    const next = new URLSearchParams(params);
    for (const [k, v] of Object.entries(changes)) (v === null || v === '' ? next.delete(k) : next.set(k, v));
    if (!('page' in changes)) next.delete('page');
    setParams(next, { replace: true });
  };
  useEffect(() => {
    if ((params.get('q') ?? '') !== debounced) update({ q: debounced });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [debounced]);

  const list = useQuery({
    queryKey: ['welders', debounced, active, page],
    queryFn: () => api.get<Paged<WelderListItem>>('/api/welders', {
      search: debounced, is_active: active === 'all' ? undefined : active, page, page_size: PAGE_SIZE,
    }),
    placeholderData: keepPreviousData,
  });
  const pages = Math.max(1, Math.ceil((list.data?.total ?? 0) / PAGE_SIZE));

  return (
    <Paper withBorder p="md">
      <Group justify="space-between" mb="sm">
        <Title order={3}>{t('ui.welders.title')}</Title>
        {can('welders.create') && <Button onClick={() => navigate('/welders/new')} data-testid="new-welder">{t('ui.welders.new')}</Button>}
      </Group>
      <Group mb="sm" gap="sm">
        <TextInput placeholder={t('ui.welders.search')} value={search} onChange={(e) => setSearch(e.currentTarget.value)} w={340} data-testid="welder-search" />
        <SegmentedControl size="xs" value={active} onChange={(v) => update({ active: v })} data-testid="active-filter"
          data={[{ value: 'true', label: t('ui.welders.active') }, { value: 'false', label: t('ui.welders.inactive') }, { value: 'all', label: t('ui.welders.all') }]} />
        <Text size="sm" c="dimmed">{t('ui.welders.count', { count: list.data?.total ?? 0 })}</Text>
      </Group>
      <Table highlightOnHover striped verticalSpacing={4}>
        <Table.Thead>
          <Table.Tr>
            <Table.Th w={52} />
            <Table.Th>{t('qualification.fields.name')}</Table.Th>
            <Table.Th>{t('qualification.fields.welder_number')}</Table.Th>
            <Table.Th>{t('qualification.fields.personnel_id')}</Table.Th>
            <Table.Th>{t('qualification.fields.employer')}</Table.Th>
            <Table.Th>{t('ui.welders.state')}</Table.Th>
            <Table.Th>{t('ui.welders.updated')}</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {(list.data?.items ?? []).map((w) => (
            <Table.Tr key={w.id} onClick={() => navigate(`/welders/${w.id}`)} style={{ cursor: 'pointer' }} data-testid="welder-row">
              <Table.Td><Avatar src={w.photo_data} radius="sm" size={36} alt="">{w.name.slice(0, 1)}</Avatar></Table.Td>
              <Table.Td fw={500}>{w.name}</Table.Td>
              <Table.Td>{w.welder_number}</Table.Td>
              <Table.Td>{w.personnel_id}</Table.Td>
              <Table.Td>{w.employer_name}</Table.Td>
              <Table.Td>{w.is_active ? <Badge variant="light" color="green">{t('ui.welders.active')}</Badge> : <Badge variant="light" color="gray">{t('ui.welders.inactive')}</Badge>}</Table.Td>
              <Table.Td><Text size="sm" c="dimmed">{formatDate(w.updated_at, i18n.language)}</Text></Table.Td>
            </Table.Tr>
          ))}
          {list.isSuccess && list.data.items.length === 0 && (
            <Table.Tr><Table.Td colSpan={7}><Text c="dimmed" size="sm">{t('ui.welders.none')}</Text></Table.Td></Table.Tr>
          )}
        </Table.Tbody>
      </Table>
      {pages > 1 && <Group justify="center" mt="md"><Pagination total={pages} value={page} onChange={(p) => update({ page: String(p) })} /></Group>}
    </Paper>
  );
}
