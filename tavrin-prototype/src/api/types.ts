// Shapes of the server's JSON answers that the screens read.

export type Status = 'draft' | 'created' | 'reviewed' | 'approved';
export const STATUSES: Status[] = ['draft', 'created', 'reviewed', 'approved'];

export interface User {
  id: number;
  username: string;
  display_name: string;
  is_admin: boolean;
  is_active: boolean;
  role: string | null;
  created_at: string;
  updated_at: string;
}

export interface AuthStatus {
  multi_user_active: boolean;
  roles_rbac_active: boolean;
  needs_setup: boolean;
  logged_in: boolean;
  user: User | null;
  permissions: string[];
  role_color: string | null;
  role_display_name: string | null;
}

export interface Role {
  id: number;
  name: string;
  display_name: string;
  description: string | null;
  permissions: string[];
  is_system: boolean;
  color: string;
  created_at?: string;
  updated_at?: string;
}

export interface PermissionCatalogue {
  categories: { key: string; permissions: string[] }[];
  all: string[];
}

export interface AuditEntry {
  id: number;
  entity_type: string;
  entity_id: number;
  action: string;
  user_id: number | null;
  username: string | null;
  display_name: string | null;
  changes: Record<string, { old: unknown; new: unknown }> | null;
  summary: string | null;
  created_at: string;
}

export interface Paged<T> {
  items: T[];
  total: number;
  page: number;
  page_size: number;
}

export interface FolderNode {
  id: number;
  name: string;
  parent_id: number | null;
  wps_count: number;
  wpqr_count: number;
  children: FolderNode[];
}

export interface FolderTree {
  tree: FolderNode[];
  root_counts: { wps: number; wpqr: number };
  total_counts: { wps: number; wpqr: number };
}

export interface DocumentRow {
  kind: string;
  id: number;
  folder_id: number | null;
  status: string;
  doc_nr: string;
  rev: string | null;
  label: string | null;
  document_type: string | null;
  standard: string | null;
  locked_by_wpqr: boolean;
  created_at: string;
  updated_at: string;
}

export interface Stats {
  wps: { total: number; by_status: Record<string, number>; by_type: Record<string, number>; recent_week: number };
  wpqr: { total: number; by_status: Record<string, number>; recent_week: number };
}

export type Item = Record<string, unknown>;

export interface WpsDocument {
  id: number;
  status: Status;
  document_type: string;
  wps_nr: string;
  folder_id: number | null;
  lagen: Item[];
  schweisszusaetze: Item[];
  schutzgase: Item[];
  weitere_infos: Item[];
  waermebehandlung: Record<string, string> | null;
  anzeige: { leereFelderAusblenden?: boolean; weitereInfosEinzeilig?: boolean } | null;
  joint_design_config: JointDesignConfig | null;
  weld_sequence_config: WeldSequenceConfig | null;
  created_at: string;
  updated_at: string;
  [key: string]: unknown;
}

export interface Wpqr {
  id: number;
  status: string;
  standard: string;
  wpqr_nr: string;
  folder_id: number | null;
  document_count: number;
  pwps_approved: boolean;
  rwt_approved: boolean;
  [key: string]: unknown;
}

export interface WpqrAttachment {
  id: number;
  wpqr_id: number;
  filename: string;
  original_name: string;
  file_size: number | null;
  created_at: string;
}

export interface JointDesignConfig {
  mode?: 'parametric' | 'custom_dxf' | 'custom_image';
  design_type?: string;
  component1_type?: string;
  component2_type?: string;
  params?: Record<string, string | number>;
  rotation?: number;
  zoom?: number;
  custom_data?: string;
  display_dimensions?: boolean;
  /** The thickness in `params` is the record's material thickness, kept in step with it. */
  thickness_from_document?: boolean;
  [key: string]: unknown;
}

export interface Segment {
  uid: string;
  path: string;
  label: string;
  labelPosX: number;
  labelPosY: number;
}

export interface WeldSequenceConfig {
  segments?: Segment[];
  custom_image?: string;
  custom_svg?: string;
  pldx_canvas_size?: number;
  [key: string]: unknown;
}

export interface NumberingSettings {
  format: string;
  counter: number;
}

export interface BaseMetalGroup {
  group_id: string;
  description_en: string;
  description_de: string;
  parent_group_id: string | null;
  children: BaseMetalGroup[];
}

export interface BaseMetal {
  id: number;
  group_id: string;
  reference: string;
  name: string;
  number: string;
  material: string;
  is_custom: boolean;
}

export interface FillerMetal {
  id: number;
  manufacturer: string;
  trade_name: string;
  reference: string;
  name: string;
  number: string;
  material: string;
  is_custom: boolean;
}

export interface ShieldingGas {
  id: number;
  trade_name: string;
  manufacturer: string;
  symbol: string;
  reference: string;
  designation: string;
  co2_rate: string;
  o2_rate: string;
  ar_rate: string;
  he_rate: string;
  h2_rate: string;
  n2_rate: string;
  no_rate: string;
  is_custom: boolean;
}
